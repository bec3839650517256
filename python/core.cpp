// velkaro._core: libvelkaro on numpy arrays. The package's __init__.py puts
// the band axis last, fills masked arrays and defines the error classes; here
// an array of shape (rows, columns, bands) becomes a CubeView over its own
// memory (its strides, no copy), the call runs without the GIL, and a
// velkaro::Error becomes the Python class of its kind.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velkaro/velkaro.hpp"

namespace py = pybind11;

namespace {

// The Python classes of the failure kinds, set once by __init__.py. Held for
// the life of the process: they outlive every call.
struct ErrorClasses {
  py::handle bad_input;
  py::handle no_transformation;
  py::handle memory;
  py::handle other;
};
ErrorClasses error_classes;

void set_error_classes(py::object bad_input, py::object no_transformation, py::object memory, py::object other) {
  error_classes = ErrorClasses{bad_input.release(), no_transformation.release(), memory.release(), other.release()};
}

py::handle error_class(velkaro::ErrorKind kind) {
  switch (kind) {
    case velkaro::ErrorKind::kBadInput: return error_classes.bad_input;
    case velkaro::ErrorKind::kNoTransformation: return error_classes.no_transformation;
    case velkaro::ErrorKind::kMemory: return error_classes.memory;
    case velkaro::ErrorKind::kOther: break;
  }
  return error_classes.other;
}

// The error object is made by its class from (message, status, stream).
[[noreturn]] void raise_error(const velkaro::Error& error) {
  const char* stream = error.stream() == velkaro::Stream::kStdout ? "stdout" : "stderr";
  py::object instance = error_class(error.kind())(error.message(), error.status(), stream);
  PyErr_SetObject(error_class(error.kind()).ptr(), instance.ptr());
  throw py::error_already_set();
}

[[noreturn]] void refuse(const std::string& text) {
  throw velkaro::BadInputError(text + "\n", velkaro::Stream::kStderr, 1, velkaro::ErrorKind::kBadInput);
}

velkaro::SampleType sample_type(const py::dtype& dtype, const char* what) {
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  if (kind == 'i') {
    if (size == 1) return velkaro::SampleType::kInt8;
    if (size == 2) return velkaro::SampleType::kInt16;
    if (size == 4) return velkaro::SampleType::kInt32;
    if (size == 8) return velkaro::SampleType::kInt64;
  } else if (kind == 'u') {
    if (size == 1) return velkaro::SampleType::kUInt8;
    if (size == 2) return velkaro::SampleType::kUInt16;
    if (size == 4) return velkaro::SampleType::kUInt32;
    if (size == 8) return velkaro::SampleType::kUInt64;
  } else if (kind == 'f') {
    if (size == 4) return velkaro::SampleType::kFloat32;
    if (size == 8) return velkaro::SampleType::kFloat64;
  }
  refuse(std::string("velkaro: the ") + what + " has samples of type " + py::str(static_cast<const py::handle&>(dtype)).cast<std::string>() +
         ": integers or float32 or float64 are taken");
}

// The view of a (rows, columns, bands) array, strides in elements. The
// package's layer has made every stride a non-negative multiple of the item
// size in native byte order, copying only the arrays that were not.
velkaro::CubeView cube_view(const py::array& array, const char* what, bool has_no_data, double no_data) {
  if (array.ndim() != 3) {
    refuse(std::string("velkaro: the ") + what + " has " + std::to_string(array.ndim()) +
           " dimensions: a cube of rows, columns and bands is taken");
  }
  velkaro::CubeView view;
  view.type = sample_type(array.dtype(), what);
  view.rows = array.shape(0);
  view.columns = array.shape(1);
  view.bands = array.shape(2);
  const auto item = static_cast<int64_t>(array.itemsize());
  for (py::ssize_t axis = 0; axis < 3; ++axis) {
    if (array.strides(axis) < 0 || array.strides(axis) % item != 0) {
      refuse(std::string("velkaro: the ") + what + "'s strides are not whole non-negative samples");
    }
  }
  view.data = array.data();
  view.row_stride = array.strides(0) / item;
  view.column_stride = array.strides(1) / item;
  view.band_stride = array.strides(2) / item;
  view.has_no_data = has_no_data;
  view.no_data = no_data;
  return view;
}

std::vector<int32_t> band_numbers(const py::object& bands) {
  if (bands.is_none()) return {};
  return bands.cast<std::vector<int32_t>>();
}

velkaro::Result register_arrays(const py::array& reference, const py::array& target, bool refine, int candidates,
                                bool cross_sensor, const py::object& ref_bands, const py::object& tgt_bands,
                                int search_side, bool truncate_floats, std::pair<bool, double> reference_no_data,
                                std::pair<bool, double> target_no_data) {
  try {
    const velkaro::CubeView reference_view =
        cube_view(reference, "reference", reference_no_data.first, reference_no_data.second);
    const velkaro::CubeView target_view = cube_view(target, "target", target_no_data.first, target_no_data.second);
    velkaro::Options options;
    options.refine = refine;
    options.candidates = candidates;
    options.cross_sensor = cross_sensor;
    options.reference_bands = band_numbers(ref_bands);
    options.target_bands = band_numbers(tgt_bands);
    options.search_side = search_side;
    options.float_samples = truncate_floats ? velkaro::FloatSamples::kTruncate : velkaro::FloatSamples::kScale;
    py::gil_scoped_release unlocked;
    return velkaro::register_cubes(reference_view, target_view, options);
  } catch (const velkaro::Error& error) {
    raise_error(error);
  }
}

// The registered cube as an array of (rows, columns, bands) over the Cube's
// own samples (held by the array), which lie band after band.
py::array resample_array(const py::array& cube, const velkaro::Result& result, int64_t rows, int64_t columns,
                         std::pair<bool, double> no_data) {
  try {
    const velkaro::CubeView view = cube_view(cube, "cube", no_data.first, no_data.second);
    auto registered = std::make_unique<velkaro::Cube>();
    {
      py::gil_scoped_release unlocked;
      *registered = velkaro::resample(view, result, rows, columns);
    }
    const auto item = static_cast<py::ssize_t>(sizeof(int32_t));
    const std::vector<py::ssize_t> shape{registered->rows, registered->columns, registered->bands};
    const std::vector<py::ssize_t> strides{registered->columns * item, item, registered->rows * registered->columns * item};
    int32_t* samples = registered->samples.data();
    py::capsule owner(registered.release(), [](void* held) { delete static_cast<velkaro::Cube*>(held); });
    return py::array_t<int32_t>(shape, strides, samples, owner);
  } catch (const velkaro::Error& error) {
    raise_error(error);
  }
}

py::array matrix_array(const velkaro::Result& result) {
  py::array_t<double> matrix({2, 3});
  auto cells = matrix.mutable_unchecked<2>();
  for (py::ssize_t row = 0; row < 2; ++row) {
    for (py::ssize_t column = 0; column < 3; ++column) cells(row, column) = result.matrix[row][column];
  }
  return std::move(matrix);
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "libvelkaro on numpy arrays (see the velkaro package)";
  module.def("set_error_classes", &set_error_classes);
  module.def("register_arrays", &register_arrays);
  module.def("resample_array", &resample_array);
  // Warnings reach the handler on the calling thread, while the GIL is
  // released: the handler takes it again.
  module.def("set_warning_handler", [](py::object handler) {
    if (handler.is_none()) {
      velkaro::set_warning_handler(nullptr);
      return;
    }
    // A reference kept for the life of the process: the library's handler may
    // be destroyed after the interpreter, when no reference can be dropped.
    py::handle held = handler.release();
    velkaro::set_warning_handler([held](const std::string& text) {
      py::gil_scoped_acquire locked;
      try {
        held(text);
      } catch (py::error_already_set& error) {
        error.discard_as_unraisable("velkaro warning handler");
      }
    });
  });

  py::class_<velkaro::Result>(module, "Result", "The registration's values, as the program prints them")
      .def_readonly("peak", &velkaro::Result::peak)
      .def_readonly("scale", &velkaro::Result::scale)
      .def_readonly("angle", &velkaro::Result::angle)
      .def_readonly("dy", &velkaro::Result::dy)
      .def_readonly("dx", &velkaro::Result::dx)
      .def_readonly("refined", &velkaro::Result::refined)
      .def_readonly("refined_scale", &velkaro::Result::refined_scale)
      .def_readonly("refined_angle", &velkaro::Result::refined_angle)
      .def_readonly("refined_dy", &velkaro::Result::refined_dy)
      .def_readonly("refined_dx", &velkaro::Result::refined_dx)
      .def_readonly("score", &velkaro::Result::score)
      .def_property_readonly("fallback",
                             [](const velkaro::Result& result) {
                               return result.fallback == velkaro::Fallback::kGrid ? "grid" : "none";
                             })
      .def_readonly("grid_kept", &velkaro::Result::grid_kept)
      .def_property_readonly("matrix", &matrix_array)
      .def_readonly("reference_factor", &velkaro::Result::reference_factor)
      .def_readonly("target_factor", &velkaro::Result::target_factor)
      .def_property_readonly("reference_shape",
                             [](const velkaro::Result& result) {
                               return py::make_tuple(result.reference_rows, result.reference_columns);
                             })
      .def("__repr__", [](const velkaro::Result& result) {
        return "velkaro.Result(scale=" + std::string(py::repr(py::float_(result.scale))) +
               ", angle=" + std::string(py::repr(py::float_(result.angle))) + ", dy=" + std::to_string(result.dy) +
               ", dx=" + std::to_string(result.dx) + (result.refined ? ", refined" : "") + ")";
      });
}
