"""Registration of hyperspectral cubes held as numpy arrays.

register(reference, target) gives the values the velkaro program prints for
the same pair; resample(cube, result, shape) the cube it writes. See
docs/python.md.
"""

import os as _os
import warnings as _warnings

import numpy as _np


def _load_core():
    """The extension, with the programs' wait of idle OpenMP threads: libgomp,
    loaded with the library, reads GOMP_SPINCOUNT once as it starts, and its
    default (300,000 rounds of spinning at each loop's end) lets a team spin
    through the time slices of a thread descheduled by other work, as the
    programs' own default (3,000) does not. A user's GOMP_SPINCOUNT or
    OMP_WAIT_POLICY stands, and the environment is left as it was."""
    chosen = "GOMP_SPINCOUNT" in _os.environ or "OMP_WAIT_POLICY" in _os.environ
    if not chosen:
        _os.environ["GOMP_SPINCOUNT"] = "3000"
    try:
        from . import _core as core
    finally:
        if not chosen:
            del _os.environ["GOMP_SPINCOUNT"]
    return core


_core = _load_core()

__all__ = ["register", "resample", "Result", "Error", "BadInputError", "NoTransformationError",
           "OutOfMemoryError"]

Result = _core.Result


class Error(Exception):
    """A failure of the registration: the program's message, its exit status
    and the stream it prints the message on."""

    def __init__(self, message, status, stream):
        super().__init__(message.rstrip("\n"))
        self.message = message
        self.status = status
        self.stream = stream


class BadInputError(Error, ValueError):
    """Input the registration refuses: an array, an option, their sizes."""


class NoTransformationError(Error):
    """A pair of which nothing can be told (the program's status 3)."""


class OutOfMemoryError(Error, MemoryError):
    """Memory that could not be had within the budget."""


_core.set_error_classes(BadInputError, NoTransformationError, OutOfMemoryError, Error)
_core.set_warning_handler(lambda text: _warnings.warn(text.rstrip("\n"), RuntimeWarning, stacklevel=2))


def _refuse(text):
    raise BadInputError(text + "\n", 1, "stderr")


def _no_data_sentinel(values, dtype):
    """A value of the integer dtype that no unmasked sample holds, or None."""
    info = _np.iinfo(dtype)
    if values.size == 0:
        return int(info.min)
    low, high = int(values.min()), int(values.max())
    if low > info.min:
        return low - 1
    if high < info.max:
        return high + 1
    present = _np.unique(values)
    gaps = _np.nonzero(_np.diff(present) > 1)[0]
    return int(present[gaps[0]]) + 1 if gaps.size else None


def _exact_sentinel(values, dtype):
    """The sentinel, if the library's no-data value (a double) holds it exactly."""
    sentinel = _no_data_sentinel(values, dtype)
    return sentinel if sentinel is not None and int(float(sentinel)) == sentinel else None


def _cube(array, what, band_axis):
    """The array as (rows, columns, bands) over its own memory where its
    layout allows, and its no-data value: NaN for floating samples, masked
    samples as NaN or as a value no other sample holds."""
    if isinstance(array, _np.ma.MaskedArray):
        return _masked_cube(array, what, band_axis)
    array = _np.asarray(array)
    if array.ndim != 3:
        _refuse(f"velkaro: the {what} has {array.ndim} dimensions: a cube of rows, columns and bands is taken")
    if array.dtype.kind not in "iuf" or (array.dtype.kind == "f" and array.dtype.itemsize not in (4, 8)):
        _refuse(f"velkaro: the {what} has samples of type {array.dtype}: integers or float32 or float64 are taken")
    try:
        array = _np.moveaxis(array, band_axis, -1)
    except (ValueError, IndexError):  # numpy's AxisError is both
        _refuse(f"velkaro: band_axis {band_axis} is not an axis of a cube of three")
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    if any(stride < 0 or stride % array.itemsize for stride in array.strides):
        array = _np.ascontiguousarray(array)
    return array, (False, 0.0)


def _masked_cube(masked, what, band_axis):
    mask = _np.ma.getmaskarray(masked)
    data = _np.ma.getdata(masked)
    if not mask.any():
        return _cube(data, what, band_axis)
    if data.dtype.kind == "f":
        return _cube(_np.where(mask, _np.nan, data).astype(data.dtype), what, band_axis)
    if data.dtype.kind not in "iu":
        return _cube(data, what, band_axis)
    sentinel = _exact_sentinel(data[~mask], data.dtype)
    if sentinel is None:
        _refuse(f"velkaro: the {what}'s samples leave no value of {data.dtype} to mark its mask")
    cube, _ = _cube(_np.where(mask, _np.array(sentinel, data.dtype), data), what, band_axis)
    return cube, (True, float(sentinel))


def _option(value, name):
    if value is None:
        return 0
    if not _whole(value) or not -2**31 <= value < 2**31:
        _refuse(f"velkaro: {name} must be a whole number of 32 bits")
    return int(value)


def _whole(value):
    return isinstance(value, (int, _np.integer)) and not isinstance(value, bool)


def _bands(value, name):
    if value is None:
        return None
    try:
        numbers = list(value)
    except TypeError:
        numbers = None
    if numbers is None or not all(_whole(number) and 0 < number < 2**31 for number in numbers):
        _refuse(f"velkaro: {name} must be a list of band numbers")
    return [int(number) for number in numbers]


def register(reference, target, *, refine=False, candidates=None, cross_sensor=False, ref_bands=None,
             tgt_bands=None, search_side=None, band_axis=-1, float_samples="scale"):
    """Registers `target` onto `reference` (numpy arrays of rows, columns and
    bands, or bands first with band_axis=0). Integer samples are taken as they
    stand, float32 and float64 samples scaled by a power of two per cube as
    floating-point rasters are (float_samples="truncate": truncated toward
    zero, as the program takes a MAT file's); NaN and masked samples are no data. Returns a
    Result; raises an Error subclass. The GIL is released during the work;
    calls from several threads run one at a time."""
    if float_samples not in ("scale", "truncate"):
        _refuse(f"velkaro: float_samples {float_samples!r}: 'scale' or 'truncate' is taken")
    reference_cube, reference_no_data = _cube(reference, "reference", band_axis)
    target_cube, target_no_data = _cube(target, "target", band_axis)
    return _core.register_arrays(reference_cube, target_cube, bool(refine), _option(candidates, "candidates"),
                                 bool(cross_sensor), _bands(ref_bands, "ref_bands"), _bands(tgt_bands, "tgt_bands"),
                                 _option(search_side, "search_side"), float_samples == "truncate",
                                 reference_no_data, target_no_data)


def resample(cube, result, shape=None, *, band_axis=-1):
    """The registered cube: `cube` (the target) laid by `result` into a frame of
    shape (rows, columns), the reference's when None, enlarged to the target's
    own where it is larger, as the program's registered cube. int32 samples
    (divided by result.target_factor they are in the target's units), the
    band axis where `band_axis` puts it; NaN and masked samples as in
    register()."""
    if not isinstance(result, Result):
        _refuse("velkaro: result must be what velkaro.register returned")
    rows, columns = result.reference_shape if shape is None else shape[:2]
    target_cube, no_data = _cube(cube, "cube", band_axis)
    registered = _core.resample_array(target_cube, result, int(rows), int(columns), no_data)
    return _np.moveaxis(registered, -1, band_axis)
