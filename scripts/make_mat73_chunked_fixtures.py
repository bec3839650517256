#!/usr/bin/python3
"""Writes the chunked MAT 7.3 fixtures of tests/fixtures/mat73 with h5py, as
MATLAB lays such a file out: a 512-byte user block whose first 128 bytes are
the MAT header, one dataset a variable, the column-major array stored as its
transpose, a MATLAB_class attribute.

Usage: /usr/bin/python3 scripts/make_mat73_chunked_fixtures.py [DIR]

Each cube is 7 rows x 5 columns x 3 bands of values r + 10 c + 100 b (a
fraction added to the floating-point ones, a sign to the signed ones) in
chunks of 3 x 2 x 2, so that edge chunks reach past the array:
  deflate_double.mat    double, deflated, with fractions
  deflate_int16.mat     int16, deflated, negative values
  raw_uint8.mat         uint8, chunked without a filter
  band_single.mat       single, one band (a rank-2 dataset), deflated
  shuffle_double.mat    double, shuffled and deflated (a filter left to matio)
  missing_chunk.mat     double, deflated, the chunks of rows 0-2 never written
                        (their samples are the fill value, 0)
  damaged_chunk.mat     deflate_double.mat with bytes of one chunk overwritten
"""
import shutil
import os
import sys

import h5py
import numpy as np

HEADER = b'MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Sun Jan  3 21:00:00 2027 HDF5 schema 1.00 .'


def mat_header():
    text = HEADER.ljust(116, b' ')
    return text + b'\x00' * 8 + b'\x00\x02' + b'IM'


def cube(dtype, rows=7, cols=5, bands=3):
    r, c, b = np.meshgrid(np.arange(rows), np.arange(cols), np.arange(bands), indexing='ij')
    values = (r + 10 * c + 100 * b).astype(np.float64)
    if np.issubdtype(dtype, np.floating):
        values += 0.75
    elif np.issubdtype(dtype, np.signedinteger):
        values *= np.where((r + c) % 2 == 0, 1, -1)
    return values.astype(dtype)


def set_class(dataset, matlab_class):
    """MATLAB's attribute: a string of the class's length, null-terminated in
    name only (matio writes it so), its bytes written as they are."""
    string = h5py.h5t.C_S1.copy()
    string.set_size(len(matlab_class))
    string.set_strpad(h5py.h5t.STR_NULLTERM)
    attribute = h5py.h5a.create(dataset.id, b'MATLAB_class', string, h5py.h5s.create(h5py.h5s.SCALAR))
    attribute.write(np.array(matlab_class.encode(), dtype='S%d' % len(matlab_class)), mtype=string)


def write(path, array, matlab_class, chunks, **filters):
    with h5py.File(path, 'w', userblock_size=512) as f:
        stored = array.T  # HDF5 holds the column-major array as [bands][cols][rows]
        data = f.create_dataset('cube', data=stored, chunks=chunks, **filters)
        set_class(data, matlab_class)
    with open(path, 'r+b') as f:
        f.write(mat_header())


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'tests', 'fixtures',
                                                               'mat73')
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, 'deflate_double.mat'), cube(np.float64), 'double', (2, 2, 3), compression='gzip')
    write(os.path.join(out, 'deflate_int16.mat'), cube(np.int16), 'int16', (2, 2, 3), compression='gzip')
    write(os.path.join(out, 'raw_uint8.mat'), cube(np.uint8), 'uint8', (2, 2, 3))
    write(os.path.join(out, 'band_single.mat'), cube(np.float32, bands=1)[:, :, 0], 'single', (2, 3),
          compression='gzip')
    write(os.path.join(out, 'shuffle_double.mat'), cube(np.float64), 'double', (2, 2, 3), compression='gzip',
          shuffle=True)
    damage_a_chunk(os.path.join(out, 'deflate_double.mat'), os.path.join(out, 'damaged_chunk.mat'))
    path = os.path.join(out, 'missing_chunk.mat')
    with h5py.File(path, 'w', userblock_size=512) as f:
        values = cube(np.float64).T
        data = f.create_dataset('cube', shape=values.shape, dtype=values.dtype, chunks=(2, 2, 3), compression='gzip')
        data[:, :, 3:] = values[:, :, 3:]  # the chunks of rows 0-2 are never written
        set_class(data, 'double')
    with open(path, 'r+b') as f:
        f.write(mat_header())


def damage_a_chunk(source, path):
    shutil.copyfile(source, path)
    with h5py.File(path, 'r') as f:
        chunk = f['cube'].id.get_chunk_info(5)
    # HDF5 counts addresses from the end of the user block.
    with open(path, 'r+b') as f:
        f.seek(512 + chunk.byte_offset + chunk.size // 2)
        f.write(b'\xff' * 8)


if __name__ == '__main__':
    main()
