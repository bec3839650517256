#!/usr/bin/env python3
"""Whether two version-5 MAT files hold the same content: their data elements,
compressed ones inflated, byte for byte.

Usage: same_mat_content.py A.mat B.mat

The 128-byte text header (which holds the time of writing) is not compared,
nor how the elements were compressed: the programs' chunked zlib streams and
matio's one stream of the same cube differ in their bytes, not in what they
inflate to. Exits 0 when the contents are the same, 1 when they differ, 2
when a file is not a version-5 MAT file whose elements are whole. Needs only
the Python standard library.
"""
import struct
import sys
import zlib

HEADER_BYTES = 128
COMPRESSED = 15


def content(path):
    """The file's elements in order, each compressed one inflated."""
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < HEADER_BYTES or data[126:128] not in (b'IM', b'MI'):
        raise ValueError(f'{path}: not a version-5 MAT file')
    order = '<' if data[126:128] == b'IM' else '>'
    parts = []
    at = HEADER_BYTES
    while at < len(data):
        if at + 8 > len(data):
            raise ValueError(f'{path}: an element tag cut short at byte {at}')
        kind, size = struct.unpack(order + 'II', data[at:at + 8])
        body = data[at + 8:at + 8 + size]
        if len(body) != size:
            raise ValueError(f'{path}: an element cut short at byte {at}')
        if kind == COMPRESSED:
            inflater = zlib.decompressobj()
            body = inflater.decompress(body)
            if not inflater.eof or inflater.unused_data:
                raise ValueError(f'{path}: a compressed element that does not end where its tag says')
        parts.append(body)
        # Uncompressed elements are padded to 8 bytes; compressed ones are not.
        at += 8 + size + (0 if kind == COMPRESSED else -size % 8)
    return b''.join(parts)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        same = content(argv[1]) == content(argv[2])
    except (OSError, ValueError, zlib.error) as error:
        print(f'same_mat_content.py: {error}', file=sys.stderr)
        return 2
    return 0 if same else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
