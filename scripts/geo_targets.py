#!/usr/bin/python3
"""The targets of --geo and of floating-point samples, measured on scenes made here (scripts/geo_targets.sh).

  geo_targets.py VELKARO DRISTEL WORK [OLD_VELKARO]

Scenes: a synthetic textured scene of 16 bands (smooth abundance fields of three spectra, uint16) on a UTM zone 33
grid of 2 m pixels, cut and warped by GDAL's own tools (gdal_translate -srcwin, gdalwarp -t_srs EPSG:32634,
gdalwarp -tr 4 4); and the bundled scene data/samson.mat for the floating-point grid. Prints the tables of
docs/geo.md and docs/accuracy.md. OLD_VELKARO, a build whose --geo makes its output in two interpolations, adds
their comparison on a known shift.
"""
import json
import os
import subprocess
import sys
import time

import numpy as np
import scipy.io as sio
import scipy.ndimage as ndi
from osgeo import gdal, osr

gdal.UseExceptions()

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GRID = (690000.0, 2.0, 0.0, 4100000.0, 0.0, -2.0)
BANDS = 16
INSIDE = 3  # pixels left out along the overlap's edges, where the cubic reads the footprint's edge


def utm(zone):
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32600 + zone)
    return srs.ExportToWkt()


def textured_scene(rows, cols, seed):
    """Three smooth abundance fields mixed by three spectra, with fine detail: rows x cols x BANDS."""
    rng = np.random.default_rng(seed)
    fields = [ndi.gaussian_filter(rng.standard_normal((rows, cols)), sigma) for sigma in (1.5, 3.0, 6.0)]
    fields = [(f - f.min()) / (f.max() - f.min()) for f in fields]
    wavelengths = np.linspace(0, 1, BANDS)
    spectra = [0.2 + 0.6 * wavelengths, 0.8 - 0.5 * wavelengths, 0.3 + 0.4 * np.sin(3 * wavelengths)]
    cube = sum(f[:, :, None] * s[None, None, :] for f, s in zip(fields, spectra))
    return 1000.0 + 20000.0 * cube / cube.max()


def write_tif(path, cube, grid, wkt, dtype=gdal.GDT_UInt16, no_data=None):
    out = gdal.GetDriverByName("GTiff").Create(path, cube.shape[1], cube.shape[0], cube.shape[2], dtype)
    out.SetGeoTransform(grid)
    out.SetProjection(wkt)
    for b in range(cube.shape[2]):
        band = out.GetRasterBand(b + 1)
        if no_data is not None:
            band.SetNoDataValue(no_data)
        band.WriteArray(cube[:, :, b])
    out = None


def read_tif(path):
    data = gdal.Open(path)
    return np.dstack([data.GetRasterBand(b + 1).ReadAsArray().astype(np.float64) for b in range(data.RasterCount)])


def tool(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL)


def srcwin(source, out, col, row, cols, rows):
    tool("gdal_translate", "-q", "-srcwin", str(col), str(row), str(cols), str(rows), source, out)


def velkaro(binary, args, cwd, cores="0-3"):
    start = time.monotonic()
    run = subprocess.run(["taskset", "-c", cores, binary, "--workdir", cwd] + args, cwd=cwd, capture_output=True,
                         text=True, env=dict(os.environ, OMP_NUM_THREADS="4", OMP_WAIT_POLICY="passive"))
    elapsed = time.monotonic() - start
    if run.returncode != 0:
        sys.exit(f"velkaro {' '.join(args)}: status {run.returncode}: {run.stderr}")
    return run.stdout, elapsed


def result_block(out):
    return out[out.index("Result:"):out.index("Refined:")] if "Refined:" in out else out[out.index("Result:"):]


def same_transform(a, b):
    """The Result blocks' Scal, Rot, DY and DX lines alike (Peak, the candidate's number, left out)."""
    return [l for l in result_block(a).splitlines() if "Peak" not in l] == \
        [l for l in result_block(b).splitlines() if "Peak" not in l]


def map_deviation(map_a, map_b, window, grid):
    """Largest distance, in reference pixels, between two affine maps at the window's corners (both affine)."""
    worst = 0.0
    for column in (window["column"], window["column"] + window["columns"]):
        for row in (window["row"], window["row"] + window["rows"]):
            x = grid[0] + column * grid[1] + row * grid[2]
            y = grid[3] + column * grid[4] + row * grid[5]
            a = np.array(map_a) @ [x, y, 1.0]
            b = np.array(map_b) @ [x, y, 1.0] if map_b is not None else np.array([x, y])
            worst = max(worst, float(np.hypot(*(a - b))) / abs(grid[1]))
    return worst


def overlap_errors(registered, reference, window):
    """Max and RMS of |registered - reference| over the window's inside, relative to the reference's mean there."""
    r0, c0 = window["row"] + INSIDE, window["column"] + INSIDE
    r1, c1 = window["row"] + window["rows"] - INSIDE, window["column"] + window["columns"] - INSIDE
    a, b = registered[r0:r1, c0:c1], reference[r0:r1, c0:c1]
    keep = ~np.isnan(a).any(axis=2)
    difference = np.abs(a[keep] - b[keep]) / b[keep].mean()
    return difference.max(), np.sqrt((difference ** 2).mean())


def gdal_onto(reference, target, out):
    """The target resampled onto the reference's grid by gdalwarp alone (cubic): the yardstick of resampling."""
    data = gdal.Open(reference)
    g = data.GetGeoTransform()
    tool("gdalwarp", "-q", "-overwrite", "-r", "cubic", "-ot", "Float64", "-dstnodata", "nan", "-t_srs",
         data.GetProjection(), "-te", str(g[0]), str(g[3] + data.RasterYSize * g[5]),
         str(g[0] + data.RasterXSize * g[1]), str(g[3]), "-tr", str(g[1]), str(-g[5]), target, out)
    return read_tif(out)


def overlap_pairs(velkaro_binary, work):
    """70 % and 40 % overlap, each on the reference's grid, in UTM zone 34 and at 4 m."""
    scene_path = os.path.join(work, "scene.tif")
    write_tif(scene_path, textured_scene(700, 700, 1), GRID, utm(33))
    size = 256
    reference = os.path.join(work, "reference.tif")
    srcwin(scene_path, reference, 100, 100, size, size)
    reference_cube = read_tif(reference)
    print("| overlap | target | window | affine_map from the identity | max, RMS vs reference | gdalwarp alone |")
    print("|---|---|---|---|---|---|")
    for share, offset in ((70, 42), (40, 94)):
        target = os.path.join(work, f"target{share}.tif")
        srcwin(scene_path, target, 100 + offset, 100 + offset, size, size)
        utm34 = os.path.join(work, f"target{share}_utm34.tif")
        tool("gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:32634", "-r", "cubic", "-ot", "Float32", "-dstnodata",
             "nan", target, utm34)
        coarse = os.path.join(work, f"target{share}_4m.tif")
        tool("gdalwarp", "-q", "-overwrite", "-tr", "4", "4", "-r", "average", target, coarse)
        for name, path in (("same grid", target), ("UTM zone 34", utm34), ("4 m pixels", coarse)):
            out, _ = velkaro(velkaro_binary, ["--geo", "--refine", "--json", "run.json", "--output", "out.tif",
                                              reference, path], work)
            record = json.load(open(os.path.join(work, "run.json")))
            window = record["geo"]["window"]
            deviation = map_deviation(record["affine_map"], None, window, GRID)
            registered = read_tif(os.path.join(work, "out.tif"))
            largest, rms = overlap_errors(registered, reference_cube, window)
            alone = gdal_onto(reference, path, os.path.join(work, "alone.tif"))
            alone_largest, alone_rms = overlap_errors(alone, reference_cube, window)
            print(f"| {share} % | {name} | {window['rows']} x {window['columns']} | {deviation:.3f} px | "
                  f"{100 * largest:.2f} %, {100 * rms:.3f} % | {100 * alone_largest:.2f} %, {100 * alone_rms:.3f} % |")


def two_dates(velkaro_binary, work):
    """A second date (gain, offset, noise, a known shift and turn), both dates cut differently."""
    rng = np.random.default_rng(7)
    first = textured_scene(700, 700, 3)
    angle = np.deg2rad(0.15)
    shift = np.array([0.3, -0.45])  # rows, columns
    rotation = np.array([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])
    centre = np.array([350.0, 350.0])
    offset = centre - rotation @ centre + shift
    second = np.dstack([ndi.affine_transform(first[:, :, b], rotation, offset=offset, order=3, mode="nearest")
                        for b in range(BANDS)])
    second = 0.92 * second + 150.0 + rng.normal(0.0, 0.01 * second.mean(), second.shape)
    # Date 2 at scene pixel p holds date 1 at q = R p + offset (index coordinates, centres at whole numbers), in
    # GDAL's convention q = R (p - 1/2) + offset + 1/2; the registration reads date 1's q in date 2 at p, the
    # inverse, in map coordinates through the scene's grid.
    to_map = np.array([[GRID[1], GRID[2], GRID[0]], [GRID[4], GRID[5], GRID[3]], [0, 0, 1]])
    swap = np.array([[0, 1], [1, 0]])  # (row, column) to (X, Y)
    pixel = np.eye(3)
    pixel[:2, :2] = swap @ rotation @ swap
    pixel[:2, 2] = swap @ (offset + 0.5 - rotation @ [0.5, 0.5])
    known = (to_map @ np.linalg.inv(pixel) @ np.linalg.inv(to_map))[:2].tolist()
    paths = {}
    for name, cube in (("date1", first), ("date2", second)):
        paths[name] = os.path.join(work, f"{name}.tif")
        write_tif(paths[name], np.clip(cube, 0, 65535), GRID, utm(33))
    print("| cut of date 2 | --geo affine_map vs the common window's by hand | --geo vs the known shift and turn |")
    print("|---|---|---|")
    reference = os.path.join(work, "d1.tif")
    srcwin(paths["date1"], reference, 150, 150, 300, 300)
    for col, row in ((200, 180), (90, 240), (260, 110)):
        target = os.path.join(work, "d2.tif")
        srcwin(paths["date2"], target, col, row, 300, 300)
        velkaro(velkaro_binary, ["--geo", "--refine", "--json", "geo.json", "--output", "geo.tif", reference, target],
                work)
        geo = json.load(open(os.path.join(work, "geo.json")))
        c0, r0 = max(150, col), max(150, row)
        c1, r1 = min(450, col + 300), min(450, row + 300)
        srcwin(paths["date1"], os.path.join(work, "h1.tif"), c0, r0, c1 - c0, r1 - r0)
        srcwin(paths["date2"], os.path.join(work, "h2.tif"), c0, r0, c1 - c0, r1 - r0)
        velkaro(velkaro_binary, ["--refine", "--json", "hand.json", "--output", "hand.tif", "h1.tif", "h2.tif"], work)
        hand = json.load(open(os.path.join(work, "hand.json")))
        reference_grid = gdal.Open(reference).GetGeoTransform()
        print(f"| columns {col}, rows {row} ({geo['geo']['window']['rows']} x {geo['geo']['window']['columns']}) | "
              f"{map_deviation(geo['affine_map'], hand['affine_map'], geo['geo']['window'], reference_grid):.4f} px | "
              f"{map_deviation(geo['affine_map'], known, geo['geo']['window'], reference_grid):.3f} px |")


def timing(velkaro_binary, work):
    """--geo's whole run against its warps and against a plain run on the overlap cut by hand."""
    scene_path = os.path.join(work, "big.tif")
    write_tif(scene_path, textured_scene(1100, 1100, 5), GRID, utm(33))
    reference = os.path.join(work, "big_ref.tif")
    srcwin(scene_path, reference, 50, 50, 512, 512)
    print("| target | --geo run | its warps (window, output) | plain run on the overlap cut by hand |")
    print("|---|---|---|---|")
    target = os.path.join(work, "big_tgt.tif")
    srcwin(scene_path, target, 50 + 84, 50 + 84, 512, 512)
    utm34 = os.path.join(work, "big_utm34.tif")
    tool("gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:32634", "-r", "cubic", "-ot", "Float32", "-dstnodata",
         "nan", target, utm34)
    for name, path in (("same grid", target), ("UTM zone 34", utm34)):
        best = {}
        for _ in range(3):
            _, elapsed = velkaro(velkaro_binary, ["--geo", "--refine", "--json", "t.json", "--output", "t.tif",
                                                  reference, path], work)
            stages = json.load(open(os.path.join(work, "t.json")))["stages"]
            for key, value in (("run", elapsed), ("warp", stages["geo_warp"]), ("output", stages["geo_output"])):
                best[key] = min(best.get(key, 1e9), value)
        window = json.load(open(os.path.join(work, "t.json")))["geo"]["window"]
        srcwin(reference, os.path.join(work, "o1.tif"), window["column"], window["row"], window["columns"],
               window["rows"])
        # The target's own cut of the overlap: on the reference's grid for the same grid, else warped onto it by hand.
        gdal_onto_window = os.path.join(work, "o2.tif")
        g = gdal.Open(os.path.join(work, "o1.tif")).GetGeoTransform()
        tool("gdalwarp", "-q", "-overwrite", "-r", "cubic", "-ot", "Float32", "-dstnodata", "nan", "-t_srs",
             "EPSG:32633", "-te", str(g[0]), str(g[3] + window["rows"] * g[5]), str(g[0] + window["columns"] * g[1]),
             str(g[3]), "-tr", "2", "2", path, gdal_onto_window)
        plain = min(velkaro(velkaro_binary, ["--refine", "--output", "p.tif", "o1.tif", "o2.tif"], work)[1]
                    for _ in range(3))
        print(f"| {name} ({window['rows']} x {window['columns']}) | {best['run']:.2f} s | {best['warp']:.2f} s, "
              f"{best['output']:.2f} s | {plain:.2f} s |")


def dristel_target(dristel, source, scale, angle, out, work):
    tool(dristel, "--output", out, source, str(scale), str(angle))


def float_grid(velkaro_binary, dristel, work):
    """uint16 and float32 = uint16 / 10000 twins on a grid of dristel's transforms; NaN borders against no data."""
    samson = sio.loadmat(os.path.join(ROOT, "data", "samson.mat"))["samson"]
    identity = (0.0, 1.0, 0.0, 0.0, 0.0, -1.0)
    u16 = os.path.join(work, "samson_u16.tif")
    write_tif(u16, samson, identity, utm(33))
    f32 = os.path.join(work, "samson_f32.tif")
    write_tif(f32, (samson / 10000.0).astype(np.float32), identity, utm(33), gdal.GDT_Float32)
    print("| scale | angle | same Result block | same Scal, Rot, DY, DX | largest refined difference (px at the frame's edge) |")
    print("|---|---|---|---|---|")
    worst = 0.0
    for scale in (0.8, 1.0, 1.25, 1.5):
        for angle in (0, 17, 45, 120, 250):
            raw = os.path.join(work, "d.tif")
            dristel_target(dristel, u16, scale, angle, raw, work)
            target = np.clip(np.rint(read_tif(raw)), 0, 65535).astype(np.uint16)
            write_tif(os.path.join(work, "t_u16.tif"), target, identity, utm(33))
            write_tif(os.path.join(work, "t_f32.tif"), (target / 10000.0).astype(np.float32), identity, utm(33),
                      gdal.GDT_Float32)
            a, _ = velkaro(velkaro_binary, ["--refine", "--output", "a.tif", u16, "t_u16.tif"], work)
            b, _ = velkaro(velkaro_binary, ["--refine", "--output", "b.tif", f32, "t_f32.tif"], work)
            difference = refined_difference(a, b, samson.shape[0])
            worst = max(worst, difference)
            print(f"| {scale} | {angle} | {'yes' if result_block(a) == result_block(b) else 'NO'} | "
                  f"{'yes' if same_transform(a, b) else 'NO'} | {difference:.5f} |")
    print(f"largest: {worst:.5f} px")
    print()
    print("| scale | angle | NaN border (float32) vs declared no data (uint16): same Result, refined difference |")
    print("|---|---|---|")
    for scale, angle in ((1.0, 30), (1.2, 75), (0.9, 200)):
        raw = os.path.join(work, "d.tif")
        dristel_target(dristel, u16, scale, angle, raw, work)
        target = np.clip(np.rint(read_tif(raw)), 0, 65535)
        border = np.zeros(target.shape[:2], dtype=bool)
        border[:6, :] = border[-6:, :] = border[:, :6] = border[:, -6:] = True
        border |= (target == 0).all(axis=2)
        masked = target.copy()
        masked[border] = 0
        write_tif(os.path.join(work, "m_u16.tif"), masked.astype(np.uint16), identity, utm(33), no_data=0)
        floats = (target / 10000.0).astype(np.float32)
        floats[border] = np.nan
        write_tif(os.path.join(work, "m_f32.tif"), floats, identity, utm(33), gdal.GDT_Float32)
        a, _ = velkaro(velkaro_binary, ["--refine", "--output", "a.tif", u16, "m_u16.tif"], work)
        b, _ = velkaro(velkaro_binary, ["--refine", "--output", "b.tif", f32, "m_f32.tif"], work)
        print(f"| {scale} | {angle} | {'yes' if result_block(a) == result_block(b) else 'NO'}, "
              f"{refined_difference(a, b, samson.shape[0]):.5f} px |")


def refined_values(out):
    block = out[out.index("Refined:"):]
    values = {}
    for line in block.splitlines()[1:5]:
        key, value = line.strip().split(":")
        values[key] = float(value)
    return values


def refined_difference(a, b, side):
    """The largest move between the two refined answers of a pixel at the frame's edge (half the side away)."""
    x, y = refined_values(a), refined_values(b)
    turn = np.deg2rad(abs(x["Rot"] - y["Rot"])) * side / 2
    scale = abs(x["Scal"] - y["Scal"]) * side / 2
    return max(abs(x["DY"] - y["DY"]), abs(x["DX"] - y["DX"])) + turn + scale


def one_resampling(velkaro_binary, old_binary, work):
    """A scene known everywhere (a sum of waves up to 0.16 cycles per pixel), the target on a grid offset by
    (30.5, 20.25) pixels and sampled 0.37, -0.29 px off what its geotransform says. Each registered output is
    compared with the truth where its own record's affine_pixel reads the target: what remains is the error of
    the resampling alone, one cubic convolution against the warper's and then the assembly's."""
    rows = cols = 200
    waves = ((0.045, 0.031, 0.3), (0.017, 0.062, 1.1), (0.11, 0.05, 2.0), (0.03, 0.16, 0.7))
    dr, dc = 0.37, -0.29

    def truth(r, c):
        return 20000 + sum((k + 1) * 800 * np.sin(2 * np.pi * (fy * r + fx * c) + phase)
                           for k, (fy, fx, phase) in enumerate(waves))

    r, c = np.mgrid[0:rows, 0:cols] + 0.5
    reference = np.dstack([truth(r, c) + 500 * b for b in range(4)])
    write_tif(os.path.join(work, "k_ref.tif"), reference, GRID, utm(33), gdal.GDT_Float32)
    target = np.dstack([truth(r + 20.25 + dr, c + 30.5 + dc) + 500 * b for b in range(4)])
    grid = (GRID[0] + 30.5 * GRID[1], GRID[1], 0.0, GRID[3] + 20.25 * GRID[5], 0.0, GRID[5])
    write_tif(os.path.join(work, "k_tgt.tif"), target, grid, utm(33), gdal.GDT_Float32)
    print("| build | refined DY, DX | max, RMS error vs the truth at the record's positions |")
    print("|---|---|---|")
    for name, binary in (("one resampling", velkaro_binary), ("two interpolations", old_binary)):
        out, _ = velkaro(binary, ["--geo", "--refine", "--json", "k.json", "--output", "k.tif", "k_ref.tif",
                                  "k_tgt.tif"], work)
        record = json.load(open(os.path.join(work, "k.json")))
        (a, b, e), (d, f, g) = record["affine_pixel"]
        Y, X = r, c  # GDAL's convention: pixel centres at halves
        tx, ty = a * X + b * Y + e, d * X + f * Y + g
        expected = np.dstack([truth(ty + 20.25 + dr, tx + 30.5 + dc) + 500 * k for k in range(4)])
        largest, rms = overlap_errors(read_tif(os.path.join(work, "k.tif")), expected, record["geo"]["window"])
        values = refined_values(out)
        print(f"| {name} | {values['DY']:.3f}, {values['DX']:.3f} | {100 * largest:.4f} %, {100 * rms:.4f} % |")


def main():
    velkaro_binary, dristel, work = sys.argv[1:4]
    old = sys.argv[4] if len(sys.argv) > 4 else None
    os.makedirs(work, exist_ok=True)
    print(f"cores: taskset -c 0-3 (4 of {os.cpu_count()})\n")
    overlap_pairs(velkaro_binary, work)
    print()
    two_dates(velkaro_binary, work)
    print()
    timing(velkaro_binary, work)
    print()
    float_grid(velkaro_binary, dristel, work)
    if old:
        print()
        one_resampling(velkaro_binary, old, work)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main()
