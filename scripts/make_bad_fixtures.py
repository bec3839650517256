#!/usr/bin/python3
"""Writes the damaged and unusual MAT files of tests/test_bad_input.cpp into tests/fixtures/bad.

Run with Debian's interpreter (it has numpy and scipy):
    /usr/bin/python3 scripts/make_bad_fixtures.py
The files are committed; rerun this only to change them, and review the diff.

Every cube is small (at most 12 x 10 x 8) so that a whole velkaro run on it
takes well under a second, also under the sanitizers.

One file is not made here: mat73_damaged.mat is an input that
fuzz/fuzz_mat_import found, a MAT 7.3 file whose inner structure makes the
HDF5 library read through a null pointer. It is kept as found.
"""

import os
import struct
import zlib

import numpy as np
import scipy.io as sio

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "bad")

MAT5_HEADER = 128
MI_INT8, MI_INT32, MI_UINT32, MI_DOUBLE, MI_MATRIX, MI_COMPRESSED = 1, 5, 6, 9, 14, 15
MX_DOUBLE = 6


def scene(rows=12, cols=10, bands=8):
    """Non-square, every sample distinct, with enough structure to register."""
    r, c, b = np.meshgrid(np.arange(rows), np.arange(cols), np.arange(bands), indexing="ij")
    return (1000 + 97 * ((r * 7 + c * 3) % 11) + 13 * ((r * c) % 7) + 5 * b * ((r + 2 * c) % 5)
            + 100 * b).astype(np.float64)


def save(name, array, compress=False):
    path = os.path.join(OUT, name)
    sio.savemat(path, {"cube": array}, do_compression=compress, oned_as="column")
    with open(path, "rb") as handle:
        return handle.read()


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as handle:
        handle.write(data)


def words(data, offset, count):
    return struct.unpack_from("<%dI" % count, data, offset)


def sub_elements(data):
    """Offsets of the sub-elements of the first (uncompressed) matrix element."""
    offset = MAT5_HEADER + 8
    end = MAT5_HEADER + 8 + words(data, MAT5_HEADER, 2)[1]
    found = []
    while offset < end:
        kind, size = words(data, offset, 2)
        if kind >> 16:  # small element: the data lies inside the tag
            found.append((offset, kind & 0xFFFF, kind >> 16))
            offset += 8
        else:
            found.append((offset, kind, size))
            offset += 8 + size + (-size) % 8
    return found  # flags, dimensions, name, real part


def matrix_with_dims(dims, samples=1):
    """A double matrix whose dimensions announce more than the samples it carries."""
    def element(kind, payload):
        return struct.pack("<II", kind, len(payload)) + payload + b"\0" * ((-len(payload)) % 8)
    text = b"MATLAB 5.0 MAT-file, hand-made: dimensions announce more than the file holds"
    header = text.ljust(116, b" ") + b"\0" * 8 + struct.pack("<H", 0x0100) + b"IM"
    body = element(MI_UINT32, struct.pack("<II", MX_DOUBLE, 0))
    body += element(MI_INT32, struct.pack("<%di" % len(dims), *dims))
    body += element(MI_INT8, b"x")
    body += element(MI_DOUBLE, struct.pack("<%dd" % samples, *([1.0] * samples)))
    return header + element(MI_MATRIX, body)


def main():
    os.makedirs(OUT, exist_ok=True)
    cube = scene()

    # Valid references for the pairs that velkaro registers.
    plain = save("scene.mat", cube)
    packed = save("scene_compressed.mat", cube, compress=True)

    # The 128-byte header cut short, and one whose version and byte-order
    # marks are garbage.
    write("header_truncated.mat", plain[:100])
    write("header_marks_damaged.mat", plain[:124] + b"\x07\x09ZZ" + plain[128:])

    # The compressed stream: cut in the middle, and damaged in the middle
    # (the bytes still inflate, or fail to, but never to the right data).
    stream_start = MAT5_HEADER + 8
    stream_length = words(packed, MAT5_HEADER, 2)[1]
    write("compressed_truncated.mat", packed[:stream_start + stream_length // 2])
    damaged = bytearray(packed)
    for i in range(stream_start + stream_length // 3, stream_start + stream_length // 3 + 24):
        damaged[i] ^= 0x5A
    write("compressed_damaged.mat", bytes(damaged))
    # A compressed element whose stream is valid zlib of a matrix cut short.
    inflated = zlib.decompress(packed[stream_start:stream_start + stream_length])
    short = zlib.compress(inflated[:len(inflated) // 2])
    write("compressed_inner_truncated.mat",
          packed[:MAT5_HEADER] + struct.pack("<II", MI_COMPRESSED, len(short)) + short)

    # The data element of an uncompressed matrix: cut in the middle of the
    # samples, its type made unknown, and its byte count made larger than
    # the matrix that holds it.
    flags, dims, name, real = sub_elements(plain)
    write("data_truncated.mat", plain[:real[0] + 8 + real[2] // 2])
    retyped = bytearray(plain)
    struct.pack_into("<I", retyped, real[0], 99)
    write("data_type_unknown.mat", bytes(retyped))
    resized = bytearray(plain)
    struct.pack_into("<I", resized, real[0] + 4, real[2] * 4)
    write("data_size_too_large.mat", bytes(resized))
    # The class in the array flags made unknown.
    reclassed = bytearray(plain)
    struct.pack_into("<I", reclassed, flags[0] + 8, 0x2A)
    write("class_unknown.mat", bytes(reclassed))

    # Sub-elements that matio trusts: a dimensions element announcing 1.4e9
    # bytes inside a matrix of a few hundred (matio allocated what it
    # announced), and, in a compressed matrix, array flags of 13 bytes
    # followed by a dimensions tag announcing 1.9e9 bytes where matio looks
    # for it, 8 bytes further on (matio reads the flags at a fixed place).
    oversized = bytearray(plain)
    struct.pack_into("<I", oversized, dims[0] + 4, 0x54414D08)
    write("dims_element_oversized.mat", bytes(oversized))
    shifted = bytearray(inflated)
    struct.pack_into("<II", shifted, 8, MI_UINT32, 13)
    struct.pack_into("<II", shifted, 24, MI_INT32, 0x6F69FB03)
    packed_shifted = zlib.compress(bytes(shifted))
    write("flags_element_misread.mat",
          packed[:MAT5_HEADER] + struct.pack("<II", MI_COMPRESSED, len(packed_shifted)) + packed_shifted)

    # A version-4 file (no version-5 marks) whose name length, 1 GiB, runs
    # far past the end of the file: matio allocated it before reading.
    v4 = struct.pack("<5i", 0, 3, 4, 0, 0x40000000) + b"x\0" + struct.pack("<12d", *range(12))
    write("v4_name_too_long.mat", v4)

    # Dimensions that claim far more than the file holds: 8.6e9 samples, a
    # product beyond 32 bits that fits 64; and a negative dimension.
    write("dims_beyond_32_bits.mat", matrix_with_dims([65536, 65536, 2]))
    write("dims_negative.mat", matrix_with_dims([-4, 5, 2]))

    # Samples that are not finite, and other classes.
    special = cube.copy()
    special[0, 0, 0] = np.nan
    special[3, 4, :] = np.inf
    special[7, 2, 5] = -np.inf
    special[11, 9, 7] = 1e300
    save("nan_inf.mat", special)
    save("scene_int16.mat", cube.astype(np.int16))
    save("scene_single.mat", cube.astype(np.float32))

    # Zero- and one-sample dimensions.
    save("zero_bands.mat", np.zeros((4, 5, 0)))
    save("one_pixel.mat", cube[:1, :1, :])
    save("one_row.mat", cube[:1, :, :])
    save("one_column.mat", cube[:, :1, :])
    save("one_band.mat", cube[:, :, 0])
    # Larger than the reference in one direction only.
    save("wide.mat", np.concatenate([cube, cube], axis=1))


if __name__ == "__main__":
    main()
