#!/usr/bin/python3
"""Writes the scipy-made MAT fixtures of tests/test_matio.cpp into tests/fixtures.

Run with Debian's interpreter (it has numpy and scipy):
    /usr/bin/python3 scripts/make_mat_fixtures.py
The Octave fixtures come from scripts/make_mat_fixtures.m and the MAT 7.3 ones
from scripts/make_mat73_fixture.cpp. The files are committed; rerun this only
to change them, and review the diff.
"""

import os
import struct

import numpy as np
import scipy.io as sio
import scipy.sparse as sparse

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures")


def reference_cube():
    """3 rows x 4 columns x 2 bands, every value with a fraction to truncate.

    Band 0 holds 10r + c + 0.75, band 1 holds -(100 + 10r + c) - 0.75, so that
    truncation toward zero and flooring differ; (0, 1, 0) holds 2.9 and
    (2, 3, 1) holds -2.9.
    """
    cube = np.zeros((3, 4, 2))
    for r in range(3):
        for c in range(4):
            cube[r, c, 0] = 10 * r + c + 0.75
            cube[r, c, 1] = -(100 + 10 * r + c) - 0.75
    cube[0, 1, 0] = 2.9
    cube[2, 3, 1] = -2.9
    return cube


def save(name, variables, compress=False):
    sio.savemat(os.path.join(FIXTURES, name), variables, do_compression=compress, oned_as="column")


def save_rank2_fixtures():
    rank2 = np.array([[10 * r + c + 0.5 for c in range(3)] for r in range(5)])
    save("scipy_rank2.mat", {"image": rank2})


def save_class_fixtures():
    """One 2 x 3 variable of each numeric class, extremes of its range included."""
    arrays = {
        "int8": np.array([[-128, 127, 0], [5, -5, 1]], dtype=np.int8),
        "uint8": np.array([[255, 0, 1], [2, 3, 200]], dtype=np.uint8),
        "int16": np.array([[-32768, 32767, 0], [-7, 7, 1234]], dtype=np.int16),
        "uint16": np.array([[65535, 0, 1], [4000, 3, 12]], dtype=np.uint16),
        "int32": np.array([[-2147483648, 2147483647, 0], [-1, 1, 99]], dtype=np.int32),
        "uint32": np.array([[4294967295, 2147483647, 2147483648], [0, 1, 7]], dtype=np.uint32),
        "int64": np.array([[-9 * 10**18, 9 * 10**18, -2147483649], [2147483648, -3, 3]], dtype=np.int64),
        "uint64": np.array([[2**64 - 1, 2**31, 0], [1, 2, 3]], dtype=np.uint64),
        "single": np.array([[2.9, -2.9, np.nan], [np.inf, -np.inf, 1e10]], dtype=np.float32),
        "logical": np.array([[True, False, True], [False, False, True]]),
    }
    for name, array in arrays.items():
        save("class_%s.mat" % name, {"x": array})
    special = np.array([[np.nan, np.inf, -np.inf, 3e9], [-3e9, 2147483647.9, -2147483648.9, -0.5]])
    save("double_nan_inf.mat", {"x": special})


def save_warning_fixtures():
    fractions = np.array([[[0.125, 0.5], [0.25, 0.0]], [[0.75, 0.999], [0.001, 0.3]], [[0.6, 0.2], [0.4, 0.9]]])
    save("fractions.mat", {"reflectance": fractions})
    save("zeros.mat", {"x": np.zeros((2, 3))})


def save_refused_fixtures():
    save("rank4.mat", {"x": np.ones((2, 2, 2, 2))})
    save("complex.mat", {"x": np.array([[1 + 2j, 3.0], [4.0, 5 - 1j]])})
    save("sparse.mat", {"x": sparse.csc_matrix(np.array([[0.0, 1.0], [2.0, 0.0]]))})
    save("char.mat", {"x": "some text"})
    cell = np.empty((1, 2), dtype=object)
    cell[0, 0] = np.ones((2, 2))
    cell[0, 1] = "x"
    save("cell.mat", {"x": cell})
    save("struct.mat", {"x": {"a": 1.0, "b": np.ones(3)}})
    save("zero_dimension.mat", {"x": np.zeros((0, 3))})
    save("no_variables.mat", {})


def mat5_header():
    text = b"MATLAB 5.0 MAT-file, hand-made fixture with an inconsistent header"
    return text.ljust(116, b" ") + b"\0" * 8 + struct.pack("<H", 0x0100) + b"IM"


def element(data_type, payload):
    """A little-endian data element: tag, payload, padding to 8 bytes."""
    padding = (-len(payload)) % 8
    return struct.pack("<II", data_type, len(payload)) + payload + b"\0" * padding


def announced_only_matrix(dims):
    """A double matrix whose dimensions announce far more data than it carries (one sample)."""
    mi_int8, mi_int32, mi_uint32, mi_double, mi_matrix = 1, 5, 6, 9, 14
    mx_double_class = 6
    body = element(mi_uint32, struct.pack("<II", mx_double_class, 0))
    body += element(mi_int32, struct.pack("<%di" % len(dims), *dims))
    body += element(mi_int8, b"x")
    body += element(mi_double, struct.pack("<d", 1.0))
    return mat5_header() + element(mi_matrix, body)


def save_inconsistent_headers():
    # 8e10 samples announced in a file of a few hundred bytes.
    with open(os.path.join(FIXTURES, "announces_too_much.mat"), "wb") as out:
        out.write(announced_only_matrix([20000, 20000, 200]))
    # Dimensions whose product does not fit in 64 bits.
    with open(os.path.join(FIXTURES, "dimension_overflow.mat"), "wb") as out:
        out.write(announced_only_matrix([2147483647, 2147483647, 2147483647]))


def main():
    os.makedirs(FIXTURES, exist_ok=True)
    cube = reference_cube()
    # A second variable follows the cube; its name sorts first, so a reader
    # that went by name instead of file order would pick it.
    two_variables = {"zeta": cube, "alpha": np.full((2, 2), 7.0)}
    save("scipy_v5.mat", two_variables)
    save("scipy_v5_compressed.mat", two_variables, compress=True)
    save_rank2_fixtures()
    save_class_fixtures()
    save_warning_fixtures()
    save_refused_fixtures()
    save_inconsistent_headers()


if __name__ == "__main__":
    main()
