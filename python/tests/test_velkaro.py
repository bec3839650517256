"""The Python module against the program on the same pairs: arrays read from
files that scipy and GDAL wrote, both band axes, integer and floating dtypes;
its errors, its threads, and its memory over many calls."""

import os
import re
import subprocess
import threading

import numpy as np
import pytest
import rasterio
import scipy.io as sio

import velkaro

BUILD = os.environ["VELKARO_BUILD"]
SOURCE = os.environ["VELKARO_SOURCE"]
RASTER = os.path.join(SOURCE, "tests", "fixtures", "raster")
MAT_FLOAT = os.path.join(SOURCE, "tests", "fixtures", "mat_float")
PROGRAM = os.path.join(BUILD, "velkaro", "velkaro")


def blocks(stdout):
    """The program's Result and Refined blocks as {block: {field: text}}."""
    found, current = {}, None
    for line in stdout.splitlines():
        if re.fullmatch(r"[A-Za-z]+:", line):
            current = found.setdefault(line[:-1], {})
        elif current is not None and line.startswith("\t"):
            field, _, value = line.strip().partition(": ")
            current[field] = value
    return found


def run_program(tmp_path, *arguments):
    done = subprocess.run([PROGRAM, *arguments], cwd=tmp_path, capture_output=True, text=True, check=True,
                          env=dict(os.environ, OMP_WAIT_POLICY="passive"))
    return blocks(done.stdout)


def as_printed(result):
    """The module's values in the program's print formats."""
    printed = {"Result": {"Peak": "%2d" % result.peak, "Scal": "%5.3f" % result.scale,
                          "Rot": "%7.3f" % result.angle, "DY": "%2d" % result.dy, "DX": "%2d" % result.dx}}
    if result.refined:
        refined = {"Scal": "%8.6f" % result.refined_scale, "Rot": "%8.4f" % result.refined_angle,
                   "DY": "%6.3f" % result.refined_dy, "DX": "%6.3f" % result.refined_dx,
                   "Score": "%7.5f" % result.score}
        if result.fallback == "grid":
            refined["Fallback"] = "grid"
        printed["Refined"] = refined
    return printed


def same_values(printed, program):
    """Field by field, as numbers: the program prints a negative zero as a zero."""
    assert printed.keys() == program.keys()
    for block, fields in printed.items():
        assert fields.keys() == program[block].keys(), block
        for field, value in fields.items():
            expected = program[block][field]
            if field == "Fallback":
                assert value == expected
            else:
                assert float(value) == float(expected), (block, field, value, expected)


def geotiff_bands_first(name):
    with rasterio.open(os.path.join(RASTER, name)) as raster:
        return raster.read()


def mat_variable(path, name):
    return sio.loadmat(path)[name]


@pytest.fixture(scope="module")
def integer_pair():
    """The GeoTIFF scene (rasterio's bands, rows, columns) and its target (scipy's rows, columns, bands)."""
    return geotiff_bands_first("scene.tif"), mat_variable(os.path.join(RASTER, "target.mat"), "target")


@pytest.mark.parametrize("refine", [False, True])
def test_values_equal_the_programs_on_a_geotiff_and_a_mat_file(tmp_path, integer_pair, refine):
    reference, target = integer_pair
    program = run_program(tmp_path, *(["--refine"] if refine else []), os.path.join(RASTER, "scene.tif"),
                          os.path.join(RASTER, "target.mat"))
    bands_last = np.moveaxis(reference, 0, -1)
    for ref, axis in ((bands_last, -1), (np.ascontiguousarray(bands_last), -1)):
        result = velkaro.register(ref, target, refine=refine, band_axis=axis)
        same_values(as_printed(result), program)
    # The same reference bands first, and the target turned bands first too.
    result = velkaro.register(reference, np.ascontiguousarray(np.moveaxis(target, -1, 0)), refine=refine,
                              band_axis=0)
    same_values(as_printed(result), program)


@pytest.mark.parametrize("dtype", [np.int16, np.int32, np.int64, np.uint16, np.uint32, np.uint64])
def test_every_integer_dtype_of_the_same_samples_gives_the_same_values(tmp_path, integer_pair, dtype):
    reference, target = integer_pair
    target = np.moveaxis(target, -1, 0)
    expected = as_printed(velkaro.register(reference, target, band_axis=0))
    # The target holds a few negative samples: an unsigned type takes them at zero in both cubes.
    if np.dtype(dtype).kind == "u":
        target = np.maximum(target, 0)
        expected = as_printed(velkaro.register(reference, target, band_axis=0))
    result = velkaro.register(reference.astype(dtype), target.astype(dtype), band_axis=0)
    assert as_printed(result) == expected


def test_floating_samples_are_scaled_as_the_programs_floating_samples(tmp_path):
    reference = mat_variable(os.path.join(MAT_FLOAT, "scene_reflectance.mat"), "scene")
    target = mat_variable(os.path.join(MAT_FLOAT, "target_reflectance.mat"), "target")
    program = run_program(tmp_path, "--refine", "--float-samples", "scale",
                          os.path.join(MAT_FLOAT, "scene_reflectance.mat"),
                          os.path.join(MAT_FLOAT, "target_reflectance.mat"))
    result = velkaro.register(reference, target, refine=True)
    same_values(as_printed(result), program)
    assert result.target_factor > 1.0
    single = velkaro.register(reference.astype(np.float32), target.astype(np.float32), refine=True)
    assert single.target_factor > 1.0


def test_nan_and_masked_samples_are_no_data(integer_pair):
    reference, target = integer_pair
    target = np.moveaxis(target, -1, 0).astype(np.float64)
    border = np.zeros(target.shape, dtype=bool)
    border[:, :3, :] = True
    with_nan = np.where(border, np.nan, target)
    masked = np.ma.masked_array(target, mask=border)
    by_nan = velkaro.register(reference, with_nan, band_axis=0)
    by_mask = velkaro.register(reference, masked, band_axis=0)
    assert as_printed(by_mask) == as_printed(by_nan)
    # An integer masked array: its mask becomes a value that no other sample holds.
    integer_masked = np.ma.masked_array(np.moveaxis(integer_pair[1], -1, 0), mask=border)
    assert velkaro.register(reference, integer_masked, band_axis=0).dy == by_nan.dy


def test_truncated_fractions_warn_through_the_warnings_module():
    fractions = np.full((48, 48, 6), 0.25)
    with pytest.warns(RuntimeWarning, match="every sample of the target cube truncated to 0"):
        with pytest.raises(velkaro.NoTransformationError):
            velkaro.register(fractions, fractions, float_samples="truncate")


def test_resample_equals_the_programs_registered_cube(tmp_path, integer_pair):
    reference, target = integer_pair
    run_program(tmp_path, "--refine", os.path.join(RASTER, "scene.tif"), os.path.join(RASTER, "target.mat"))
    written = sio.loadmat(os.path.join(tmp_path, "registered.mat"))
    (name,) = [key for key in written if not key.startswith("__")]
    result = velkaro.register(np.moveaxis(reference, 0, -1), target, refine=True)
    registered = velkaro.resample(target, result, reference.shape[1:])
    np.testing.assert_array_equal(registered, written[name])
    bands_first = velkaro.resample(np.moveaxis(target, -1, 0), result, None, band_axis=0)
    np.testing.assert_array_equal(bands_first, np.moveaxis(written[name], -1, 0))
    assert result.matrix.shape == (2, 3)


def zeros_cube():
    return np.zeros((48, 48, 6), dtype=np.int32)


BAD_CALLS = [
    ("rank two", lambda good: velkaro.register(good[:, :, 0], good), velkaro.BadInputError,
     "velkaro: the reference has 2 dimensions: a cube of rows, columns and bands is taken\n"),
    ("empty", lambda good: velkaro.register(good[:0], good), velkaro.BadInputError,
     "velkaro: the reference cube is empty (0 x 48 x 6)\n"),
    ("boolean", lambda good: velkaro.register(good > 0, good), velkaro.BadInputError,
     "velkaro: the reference has samples of type bool: integers or float32 or float64 are taken\n"),
    ("complex", lambda good: velkaro.register(good, good.astype(np.complex64)), velkaro.BadInputError,
     "velkaro: the target has samples of type complex64: integers or float32 or float64 are taken\n"),
    ("band axis", lambda good: velkaro.register(good, good, band_axis=3), velkaro.BadInputError,
     "velkaro: band_axis 3 is not an axis of a cube of three\n"),
    ("candidates", lambda good: velkaro.register(good, good, candidates=1000000), velkaro.BadInputError, None),
    ("band numbers", lambda good: velkaro.register(good, good, ref_bands=["one"]), velkaro.BadInputError,
     "velkaro: ref_bands must be a list of band numbers\n"),
    ("float rule", lambda good: velkaro.register(good, good, float_samples="round"), velkaro.BadInputError,
     "velkaro: float_samples 'round': 'scale' or 'truncate' is taken\n"),
    ("huge count", lambda good: velkaro.register(good, good, candidates=2**40), velkaro.BadInputError,
     "velkaro: candidates must be a whole number of 32 bits\n"),
    ("band list", lambda good: velkaro.register(good, good, tgt_bands=3), velkaro.BadInputError,
     "velkaro: tgt_bands must be a list of band numbers\n"),
    ("all zeros", lambda good: velkaro.register(zeros_cube(), zeros_cube()), velkaro.NoTransformationError,
     "velkaro: no trial correlates the target with the reference; no transformation can be told; the reduced "
     "reference and target are all zeros\n"),
    ("too large", lambda good: velkaro.register(good, np.lib.stride_tricks.as_strided(
        good, shape=(1 << 20, 1 << 20, 64), strides=(0, 0, 0))), velkaro.OutOfMemoryError, None),
]


@pytest.mark.parametrize("name, call, error_class, message", BAD_CALLS, ids=[case[0] for case in BAD_CALLS])
def test_bad_calls_raise_their_class_with_the_programs_message_and_status(integer_pair, name, call, error_class,
                                                                          message):
    good = np.moveaxis(integer_pair[0], 0, -1)
    with pytest.raises(error_class) as raised:
        call(good)
    error = raised.value
    assert isinstance(error, velkaro.Error)
    if message is not None:
        assert error.message == message
    assert error.status == {velkaro.BadInputError: 1, velkaro.NoTransformationError: 3,
                            velkaro.OutOfMemoryError: 255}[error_class]
    assert error.stream == "stderr"
    assert isinstance(error, ValueError) == (error_class is velkaro.BadInputError)
    assert isinstance(error, MemoryError) == (error_class is velkaro.OutOfMemoryError)
    # The module is usable afterwards.
    assert velkaro.register(good, integer_pair[1]).scale > 0


def test_two_threads_at_once_get_what_each_gets_alone(integer_pair):
    reference, target = integer_pair
    floats = mat_variable(os.path.join(MAT_FLOAT, "scene_reflectance.mat"), "scene"), \
        mat_variable(os.path.join(MAT_FLOAT, "target_reflectance.mat"), "target")
    calls = [lambda: velkaro.register(reference, np.moveaxis(target, -1, 0), refine=True, band_axis=0),
             lambda: velkaro.register(*floats, refine=True)]
    alone = [as_printed(call()) for call in calls]
    together = [None, None]

    def run(index):
        together[index] = [as_printed(calls[index]()) for _ in range(3)]

    threads = [threading.Thread(target=run, args=(index,)) for index in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert together == [[alone[0]] * 3, [alone[1]] * 3]


def resident_kib():
    with open("/proc/self/status") as status:
        return int(next(line for line in status if line.startswith("VmRSS:")).split()[1])


def test_a_thousand_calls_with_bad_arrays_among_them_hold_no_more_memory(integer_pair):
    reference = np.moveaxis(integer_pair[0], 0, -1)[:32, :32]
    target = integer_pair[1][:32, :32]
    bad = [reference[:, :, 0], reference[:0], reference > 0, zeros_cube()]
    after = {}
    for call in range(1, 1001):
        # A registration every fourth call (each takes tens of milliseconds), a bad array between them.
        if call % 4 != 1:
            with pytest.raises(velkaro.Error):
                velkaro.register(bad[call % len(bad)], target)
        else:
            result = velkaro.register(reference, target)
            if call % 20 == 1:
                velkaro.resample(target, result, None)
        if call in (100, 1000):
            after[call] = resident_kib()
    assert after[1000] <= after[100] * 1.05, after


# A process that imports numpy and velkaro, in either order, with the threaded
# OpenBLAS free to use four threads: the values it prints at full precision,
# how many threads the process's libopenblas.so.0 (numpy's) uses, and the
# BLAS and LAPACKE symbols that the loader bound for libvelkaro.
ORDERED_IMPORTS = {
    "numpy first": "import numpy\nimport velkaro\n",
    "velkaro first": (
        "import os, sys\n"
        "folder = next(os.path.join(p, 'velkaro') for p in sys.path if os.path.isdir(os.path.join(p, 'velkaro')))\n"
        "sys.path.insert(0, folder)\n"
        "import _core\n"
        "sys.path.pop(0)\n"
        "sys.modules['velkaro._core'] = _core\n"
        "assert 'numpy' not in sys.modules\n"
        "import numpy\nimport velkaro\n"),
    "numpy alone": "import numpy\n",
}

REGISTER_AND_TELL = """
import ctypes, os
if 'velkaro' in globals():
    import rasterio, scipy.io
    with rasterio.open(os.path.join(RASTER, 'scene.tif')) as raster:
        reference = raster.read()
    target = numpy.moveaxis(scipy.io.loadmat(os.path.join(RASTER, 'target.mat'))['target'], -1, 0)
    result = velkaro.register(reference, target, refine=True, band_axis=0)
    print(repr([result.peak, result.scale, result.angle, result.dy, result.dx, result.refined_scale,
                result.refined_angle, result.refined_dy, result.refined_dx, result.score]))
else:
    print('[]')
print(ctypes.CDLL('libopenblas.so.0').openblas_get_num_threads())
"""


def run_ordered(order, folder):
    code = ORDERED_IMPORTS[order] + f"RASTER = {RASTER!r}\n" + REGISTER_AND_TELL
    done = subprocess.run(["/usr/bin/python3", "-c", code], cwd=folder, capture_output=True, text=True, check=True,
                          env=dict(os.environ, OPENBLAS_NUM_THREADS="4", LD_DEBUG="bindings"))
    values, numpy_threads = done.stdout.splitlines()[-2:]
    library_bindings = re.findall(r"binding file \S*libvelkaro\S* \[\d+\] to (\S+) \[\d+\]: normal symbol `(\w+)'",
                                  done.stderr)
    blas = [(target, symbol) for target, symbol in library_bindings
            if re.match(r"(cblas_|LAPACKE_|openblas_|d\w+_$)", symbol)]
    return eval(values), int(numpy_threads), blas


def test_the_librarys_blas_is_its_own_whatever_numpy_loads_and_in_either_order(tmp_path):
    program = run_program(tmp_path, "--refine", os.path.join(RASTER, "scene.tif"),
                          os.path.join(RASTER, "target.mat"))
    _, numpy_alone_threads, _ = run_ordered("numpy alone", tmp_path)
    values = {}
    for order in ("numpy first", "velkaro first"):
        values[order], numpy_threads, blas = run_ordered(order, tmp_path)
        # The library's products and decomposition are bound inside it, and numpy's BLAS keeps its threads.
        assert blas == [], (order, blas)
        assert numpy_threads == numpy_alone_threads, order
    assert values["numpy first"] == values["velkaro first"]
    peak, scale, angle, dy, dx, refined_scale, refined_angle, refined_dy, refined_dx, score = values["numpy first"]
    printed = {"Result": {"Peak": "%2d" % peak, "Scal": "%5.3f" % scale, "Rot": "%7.3f" % angle,
                          "DY": "%2d" % dy, "DX": "%2d" % dx},
               "Refined": {"Scal": "%8.6f" % refined_scale, "Rot": "%8.4f" % refined_angle,
                           "DY": "%6.3f" % refined_dy, "DX": "%6.3f" % refined_dx, "Score": "%7.5f" % score}}
    if "Fallback" in program.get("Refined", {}):
        printed["Refined"]["Fallback"] = program["Refined"]["Fallback"]
    same_values(printed, program)


@pytest.mark.parametrize("setting, spin_count", [({}, "3000"), ({"GOMP_SPINCOUNT": "7"}, "7")])
def test_idle_threads_wait_as_the_programs_do_unless_the_user_says(tmp_path, setting, spin_count):
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    done = subprocess.run(["/usr/bin/python3", "-c", "import os, velkaro; print(os.environ.get('GOMP_SPINCOUNT'))"],
                          cwd=tmp_path, capture_output=True, text=True, check=True,
                          env=dict(environment, OMP_DISPLAY_ENV="verbose", **setting))
    assert f"GOMP_SPINCOUNT = '{spin_count}'" in done.stderr
    # The environment the user's process and its children see is left as it was.
    assert done.stdout.strip() == setting.get("GOMP_SPINCOUNT", "None")


@pytest.mark.parametrize("refine", [False, True])
def test_band_lists_give_the_programs_values(tmp_path, integer_pair, refine):
    reference, target = integer_pair
    program = run_program(tmp_path, *(["--refine"] if refine else []), "--ref-bands", "1-2,5", "--tgt-bands", "2-4",
                          os.path.join(RASTER, "scene.tif"), os.path.join(RASTER, "target.mat"))
    result = velkaro.register(reference, np.moveaxis(target, -1, 0), refine=refine, ref_bands=[5, 1, 2],
                              tgt_bands=[2, 3, 4], band_axis=0)
    same_values(as_printed(result), program)


@pytest.mark.parametrize("refine", [False, True])
def test_cross_sensor_gives_the_programs_values_on_a_target_of_fewer_bands(tmp_path, integer_pair, refine):
    reference, target = integer_pair
    # The other sensor's bands: the target's first three, written by scipy.
    fewer = np.ascontiguousarray(target[:, :, :3])
    sio.savemat(str(tmp_path / "fewer.mat"), {"target": fewer})
    program = run_program(tmp_path, *(["--refine"] if refine else []), "--cross-sensor",
                          os.path.join(RASTER, "scene.tif"), "fewer.mat")
    result = velkaro.register(np.moveaxis(reference, 0, -1), fewer, cross_sensor=True, refine=refine)
    same_values(as_printed(result), program)
