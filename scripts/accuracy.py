#!/usr/bin/python3
"""Accuracy of the registration over a grid of scales and angles.

For every cube, scale s and angle alpha, `dristel` makes a target (the cube
magnified by s and turned counter-clockwise by alpha), `velkaro` registers it
onto the cube, and the recovered Scal and Rot are compared with s and alpha.

    /usr/bin/python3 scripts/accuracy.py [--build DIR] [--cubes samson,synthetic]
                                         [--scales 0.5,1,2] [--angles 0,90]
                                         [--velkaro-args "--refine --candidates 200"]
                                         [--noise SIGMA_PERCENT] [--jobs N]
                                         [--band-set SET] [--response]

Run with Debian's interpreter (numpy and scipy are there). DIR is a build
directory holding velkaro/velkaro and dristel/dristel (default: build).

Options:
  --velkaro-args  options given to velkaro before the two paths (split as a
                  shell would). A Refined block in its output is read when
                  there is one (see below).
  --noise P       adds Gaussian noise to every target after dristel made it:
                  sigma is P percent of the target's data range (maximum minus
                  minimum), from a fixed seed mixed with the cube, scale and
                  angle, so a case's noise does not depend on the order the
                  cases run in. The variable keeps its name and class; integer
                  classes are rounded and clipped to their range.
  --jobs N        runs N cases at once (default 1), each in a folder of its
                  own. velkaro passes its data through fixed names under /tmp
                  and takes turns on the lock /tmp/velkaro.lock; run as root
                  with `unshare -m`, every velkaro then gets a private tmpfs
                  at /tmp, and the work folder goes outside /tmp ($TMPDIR, the
                  build directory, or the tree's build folder; a velkaro
                  under /tmp is copied there). Without that the cases still
                  run at once, but the velkaro runs take turns. With N > 1,
                  each velkaro gets 1/N of the cores (OMP_NUM_THREADS, unless
                  set); its results do not depend on the thread count.

  --band-set S    turns every target (after dristel, before the noise) into
                  another sensor's band set: full (as made), contiguous (the
                  bands from 25 % to 65 % of the range), broad12 and broad4
                  (12 or 4 averages of contiguous groups), colour3 (three
                  narrow windows near 450, 550 and 650 nm of a 400-890 nm
                  cube), last-third. velkaro then needs --cross-sensor.
  --response      lays a per-band gain and offset over every target, from the
                  case's seed: another instrument's response, smooth along the
                  spectrum (gains 0.7-1.3 with a 5 % ripple from band to band,
                  offsets 0-5 % of the data range; see response_curves).

Cubes:
  samson     data/samson.mat, a real scene (95 x 95 pixels, 156 bands).
  synthetic  120 rows x 100 columns x 32 bands made here from a fixed seed:
             four endmember spectra mixed by smooth random abundance maps,
             with a few sharp-edged fields and discs, and a pixel-to-pixel
             texture (8 % multiplicative noise) as a real scene has.
  smooth     the same scene without the texture (not run by default): a
             scene of large flat areas, where the registration is weakest.
  synthetic512, smooth512 (any side)
             the same recipe on a square of that side with 16 bands, and as
             many fields and discs per pixel as the small scene.
  any path   a MAT file of your own (its first variable, rows x columns x bands).

Tolerances, for working images of side a (the power of two not below the
longer side of the reference; 128 for both small cubes, 512 for synthetic512):
  scale  Scal/s within one ratio of the radius table, ((a-1)/2)^(1/(a/2-1));
  angle  Rot - alpha (mod 360) within one angle step, 360/(a/2) degrees.
A case within both is "recovered by the grid".

Columns: the truth (s, alpha), the printed Scal and Rot, the scale error in
percent and in radius-table steps, the angle error in degrees, the printed DY
and DX, the shift error against the shift that the true scale and angle call
for (dDY, dDX), and "align": the mean distance in pixels, over the part of the
reference that the registered target covers, between where a registered pixel
is and where its content lies in the reference. It follows the geometry of
both programs exactly, so it measures what a user gets, rounding aside.

With a Refined block (velkaro --refine: continuous Scal, Rot, DY, DX in the
Result block's conventions, a Score, and possibly "Fallback: grid"), four
more columns: its scale error in percent, its angle error in degrees,
"align_ref", the same residual for the refined transform (the registered
pixel (y, x) reads the warp of the target at (y + DY, x + DX), fractional
now), and F for a fallback. Without the block they hold dashes. Given the
truth itself (s, alpha and the fractional shift it calls for), the residual
is zero to rounding, which checks the geometry of the continuous case.

After each cube's table and verdict matrix, and over all cubes, a summary:
the cases recovered by the grid and, over those, the median and the 95th
percentile (linear interpolation) of align and of align_ref, the counts and
shares within 0.2, 0.5 and 1 pixel (for the refined answer also over all the
cases it recovers itself), the Refined blocks, the cases that the refined
answer recovers, the fallbacks, and the cases (fallbacks aside) where the
refined answer ends further from the truth than the grid answer.

A verdict "pass*" marks a case whose scale and angle are within tolerance
but whose translation is not (align above 5 pixels); it counts as passed.
The verdict is the grid answer's. The last line reads "N passed, M failed".
The exit status is 0 when every case ran to a verdict (a failed registration
included), 2 when a program crashed, hung or ended with an unexpected status.
"""

import argparse
import concurrent.futures
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np
import scipy.io as sio
from scipy.ndimage import gaussian_filter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_SCALES = [0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0,
                  2.25, 2.5, 2.8, 3.2, 3.6, 4.0, 4.5, 5.0, 6.0]
DEFAULT_ANGLES = [0, 12, 45, 90, 137, 180, 251, 333]
TIMEOUT_SECONDS = 600
# Beyond this mean misalignment a passed case is marked: its shift is wrong.
ALIGN_MARK_PIXELS = 5.0
# Scal and Rot are printed with three decimals.
PRINT_SLACK = 0.0005
# Bands of the square scenes named by their side ("synthetic512"): fewer than
# the small scene's, to keep large runs fast.
SIZED_SCENE_BANDS = 16
# The residuals that the summary counts the cases within, in pixels.
SUMMARY_THRESHOLDS = (0.2, 0.5, 1.0)


# ---------------------------------------------------------------------------
# Cubes

def synthetic_cube(rows=120, cols=100, bands=32, seed=20240917, texture=0.08):
    """A deterministic scene: smooth abundances of four endmembers plus edges,
    times a pixel texture of the given relative strength. Larger scenes get
    as many fields and discs per pixel as the 120 x 100 one."""
    rng = np.random.default_rng(seed)
    per_area = rows * cols / (120.0 * 100.0)
    endmembers = 4
    abundance = np.zeros((endmembers, rows, cols))
    for k in range(endmembers):
        field = np.zeros((rows, cols))
        for sigma, weight in ((12.0, 1.0), (4.0, 0.6), (1.5, 0.3)):
            field += weight * gaussian_filter(rng.standard_normal((rows, cols)), sigma, mode="wrap") * sigma
        abundance[k] = field
    yy, xx = np.mgrid[0:rows, 0:cols]
    for _ in range(max(1, round(10 * per_area))):  # sharp-edged fields
        k = rng.integers(endmembers)
        r0, c0 = rng.integers(0, rows - 10), rng.integers(0, cols - 10)
        h, w = rng.integers(6, 30), rng.integers(6, 30)
        abundance[k, r0:r0 + h, c0:c0 + w] += 3.0
    for _ in range(max(1, round(8 * per_area))):  # discs
        k = rng.integers(endmembers)
        r0, c0, radius = rng.uniform(0, rows), rng.uniform(0, cols), rng.uniform(3, 12)
        abundance[k][(yy - r0) ** 2 + (xx - c0) ** 2 < radius ** 2] += 2.5
    abundance = np.exp(abundance)  # positive, and one endmember dominates each place
    abundance /= abundance.sum(axis=0, keepdims=True)
    wavelength = np.linspace(0.0, 1.0, bands)
    spectra = np.zeros((endmembers, bands))
    for k in range(endmembers):
        centre, width = rng.uniform(0.1, 0.9), rng.uniform(0.1, 0.4)
        spectra[k] = 0.2 + np.exp(-((wavelength - centre) / width) ** 2) + 0.3 * wavelength * (k % 2)
    cube = np.einsum("krc,kb->rcb", abundance, spectra)
    cube *= (1.0 + texture * rng.standard_normal((rows, cols)))[:, :, None]
    cube = 4000.0 * np.clip(cube, 0.0, None) / cube.max()
    return np.round(cube).astype(np.uint16)


def prepare_cubes(names, work):
    cubes = []
    for name in names:
        if name == "samson":
            cubes.append(("samson", os.path.join(ROOT, "data", "samson.mat")))
        elif name in ("synthetic", "smooth"):
            path = os.path.join(work, name + ".mat")
            sio.savemat(path, {name: synthetic_cube(texture=0.08 if name == "synthetic" else 0.0)})
            cubes.append((name, path))
        elif re.fullmatch(r"(synthetic|smooth)\d+", name):
            kind, side = re.fullmatch(r"(synthetic|smooth)(\d+)", name).groups()
            path = os.path.join(work, name + ".mat")
            cube = synthetic_cube(int(side), int(side), SIZED_SCENE_BANDS, texture=0.08 if kind == "synthetic" else 0.0)
            sio.savemat(path, {kind: cube})
            cubes.append((name, path))
        elif name.endswith(".mat") and os.path.isfile(name):
            cubes.append((os.path.basename(name), os.path.abspath(name)))
        else:
            sys.exit("unknown cube: %s" % name)
    return cubes


def cube_shape(path):
    for name, shape, _ in sio.whosmat(path):
        return shape if len(shape) == 3 else (shape[0], shape[1], 1)
    raise ValueError("no variable in " + path)


# ---------------------------------------------------------------------------
# The geometry of both programs, for the shift that the truth calls for and
# the alignment error

def round_half_away(x):
    return np.where(x >= 0, np.floor(x + 0.5), np.ceil(x - 0.5))


class DristelWarp:
    """Output pixel (i, j) of dristel's full-size frame -> input (row, column)."""

    def __init__(self, rows, cols, scale, alpha):
        theta = -float(alpha)
        if theta < 0:
            theta += 360
        self.rows, self.cols = rows, cols
        self.cx, self.cy = cols - cols // 2, rows - rows // 2
        m, o = -self.cx, -self.cy
        if 45 <= theta < 135:
            o += 1 if cols % 2 == 0 else 0
        elif 135 <= theta < 225:
            o += 1 if rows % 2 == 0 else 0
            m += 1 if cols % 2 == 0 else 0
        elif 225 <= theta < 315:
            m += 1 if rows % 2 == 0 else 0
        self.m, self.o = m, o
        radians = theta * math.pi / 180
        self.s, self.c = math.sin(radians), math.cos(radians)
        self.f = 1.0 / scale

    def source(self, i, j):
        x = j + self.m
        y = i + self.o
        w = (x * self.c + y * self.s) * self.f + self.cx
        v = (y * self.c - x * self.s) * self.f + self.cy
        return v, w

    def window(self):
        i, j = np.mgrid[0:self.rows, 0:self.cols]
        v, w = self.source(i.astype(float), j.astype(float))
        inside = (w >= 0) & (round_half_away(w) < self.cols) & (v >= 0) & (round_half_away(v) < self.rows)
        rows = np.nonzero(inside.any(axis=1))[0]
        cols = np.nonzero(inside.any(axis=0))[0]
        return cols[0], cols[-1], rows[0], rows[-1]


class VelkaroWarp:
    """Destination (i, j) of velkaro's rotation-scale warp -> source (row, column)."""

    def __init__(self, rows, cols, scale, theta):
        if theta < 0:
            theta += 360
        self.cr, self.cc = rows - rows // 2, cols - cols // 2
        r0, c0 = -self.cr, -self.cc
        if 45 <= theta < 135:
            r0 = 1 - self.cr if cols % 2 == 0 else -self.cr
        elif 135 <= theta < 225:
            r0 = 1 - self.cr if cols % 2 == 0 else -self.cr
            c0 = 1 - self.cc if rows % 2 == 0 else -self.cc
        elif 225 <= theta < 315:
            c0 = 1 - self.cc if rows % 2 == 0 else -self.cc
        self.r0, self.c0 = r0, c0
        radians = theta * math.pi / 180
        self.s, self.sin, self.cos = scale, math.sin(radians), math.cos(radians)

    def source(self, i, j):
        y = i + self.r0
        x = j + self.c0
        u = self.cr + self.s * (y * self.cos - x * self.sin)
        v = self.cc + self.s * (y * self.sin + x * self.cos)
        return u, v


class Chain:
    """Registered pixel (y, x) of the reference frame -> reference input (row, column)."""

    def __init__(self, ref_shape, target_shape, scale, alpha):
        self.vr, self.hr = ref_shape[0], ref_shape[1]
        self.dristel = DristelWarp(self.vr, self.hr, scale, alpha)
        self.fc, _, self.fr, _ = self.dristel.window()
        self.vt, self.ht = target_shape[0], target_shape[1]
        self.vn, self.hn = max(self.vt, self.vr), max(self.ht, self.hr)
        self.row0, self.col0 = (self.vn - self.vt) // 2, (self.hn - self.ht) // 2

    def window_matches(self):
        fc, lc, fr, lr = self.dristel.window()
        return (lr - fr + 1, lc - fc + 1) == (self.vt, self.ht)

    def map(self, scale, theta, dy, dx):
        """Positions, and which registered pixels the target really covers."""
        y, x = np.mgrid[0:self.vn, 0:self.hn].astype(float)
        warp = VelkaroWarp(self.vn, self.hn, scale, theta)
        u, v = warp.source(y + dy, x + dx)
        inside = (y + dy >= 0) & (y + dy < self.vn) & (x + dx >= 0) & (x + dx < self.hn)
        ru, rv = round_half_away(u), round_half_away(v)
        inside &= (ru >= self.row0) & (ru < self.row0 + self.vt) & (rv >= self.col0) & (rv < self.col0 + self.ht)
        row, col = self.dristel.source(u - self.row0 + self.fr, v - self.col0 + self.fc)
        inside &= (row >= 0) & (row <= self.vr - 1) & (col >= 0) & (col <= self.hr - 1)
        return y, x, row, col, inside

    def true_shift(self, scale, alpha):
        """The DY, DX that the true scale and angle call for: the warp composed
        with dristel's is then a translation, cancelled to the nearest pixel."""
        y, x, row, col, inside = self.map(scale, alpha % 360, 0, 0)
        cy, cx = self.vn // 2, self.hn // 2
        return int(round(-(row[cy, cx] - cy))), int(round(-(col[cy, cx] - cx)))

    def alignment(self, scale, theta, dy, dx):
        y, x, row, col, inside = self.map(scale, theta, dy, dx)
        if not inside.any():
            return float("nan")
        return float(np.mean(np.hypot(row - y, col - x)[inside]))


# ---------------------------------------------------------------------------
# Running the programs

RESULT = re.compile(r"Result:\n\tPeak: *(-?\d+)\n\tScal: *([-\d.naif]+)\n\tRot: *([-\d.naif]+)\n"
                    r"\tDY: *(-?\d+)\n\tDX: *(-?\d+)\n")
# Printed after the Result block under --refine: continuous values in the
# same conventions, and a Fallback line when the grid answer was kept.
REFINED = re.compile(r"Refined:\n\tScal: *(\S+)\n\tRot: *(\S+)\n\tDY: *(\S+)\n\tDX: *(\S+)\n\tScore: *(\S+)\n"
                     r"(?:\tFallback: *(\S+)\n)?")
# The seed of the noise; each case mixes in its own cube, scale and angle, so
# that its noise does not depend on the order in which the cases run.
NOISE_SEED = 20240917


def band_groups(bands, band_set):
    """The target's bands of another sensor, as lists of the band indices
    that each new band averages; None for the whole target."""
    if band_set == "full":
        return None
    if band_set == "contiguous":
        return [[b] for b in range(round(0.25 * bands), max(round(0.65 * bands), round(0.25 * bands) + 1))]
    if band_set in ("broad12", "broad4"):
        count = min(bands, 12 if band_set == "broad12" else 4)
        return [list(group) for group in np.array_split(np.arange(bands), count)]
    if band_set == "colour3":
        # Narrow windows near 450, 550 and 650 nm for a 400-890 nm cube.
        width = max(1, bands // 14)
        return [list(range(int(start * bands), int(start * bands) + width)) for start in (0.07, 0.27, 0.48)]
    if band_set == "last-third":
        return [[b] for b in range(bands - max(1, bands // 3), bands)]
    raise ValueError("unknown band set %r" % band_set)


BAND_SETS = ("full", "contiguous", "broad12", "broad4", "colour3", "last-third")


def reduce_bands(path, band_set):
    """The target of `path` turned into another sensor's band set, in place
    (float averages truncated to the variable's class)."""
    name = sio.whosmat(path)[0][0]
    data = sio.loadmat(path)[name]
    if data.ndim == 2:
        data = data[:, :, np.newaxis]
    groups = band_groups(data.shape[2], band_set)
    if groups is None:
        return
    reduced = np.stack([data[:, :, g].astype(float).mean(axis=2) for g in groups], axis=2)
    sio.savemat(path, {name: reduced.astype(data.dtype)})


def response_curves(bands, rng):
    """Gains and offsets (as fractions of the data range) of another
    instrument, band by band: a calibration differs smoothly along the
    spectrum, so each is a slow wave across the bands (0.7 to 1.3, and 0 to
    5 %), of random phase and one to two periods, plus a per-band ripple of
    5 % of the gain."""
    position = np.arange(bands) / max(bands - 1, 1)
    periods, phase = rng.uniform(1.0, 2.0, 2), rng.uniform(0.0, 2 * np.pi, 2)
    gains = 1.0 + 0.3 * np.sin(2 * np.pi * periods[0] * position + phase[0])
    gains *= 1.0 + 0.05 * rng.standard_normal(bands)
    offsets = 0.025 * (1.0 + np.sin(2 * np.pi * periods[1] * position + phase[1]))
    return gains, offsets


def add_response(path, seed):
    """Another instrument's response, in place: band b becomes g_b * x + o_b
    (response_curves, from a fixed seed); integer classes rounded and clipped
    (zero stays zero where the warp left no data, so the target's frame is
    kept)."""
    name = sio.whosmat(path)[0][0]
    data = sio.loadmat(path)[name]
    if data.ndim == 2:
        data = data[:, :, np.newaxis]
    rng = np.random.default_rng(seed)
    span = float(data.max()) - float(data.min())
    gains, offsets = response_curves(data.shape[2], rng)
    offsets = offsets * span
    changed = data.astype(float) * gains + offsets
    changed[data == 0] = 0.0
    if np.issubdtype(data.dtype, np.integer):
        limits = np.iinfo(data.dtype)
        changed = np.clip(np.round(changed), limits.min, limits.max)
    sio.savemat(path, {name: changed.astype(data.dtype)})


class Runner:
    """How the cases run: the programs, velkaro's options, the noise, and
    whether each velkaro gets a private /tmp."""

    # The target's band set (band_groups) and whether a response of another
    # instrument is laid over it.
    band_set = "full"
    response = False

    def __init__(self, dristel, velkaro, velkaro_args, noise_percent, private_tmp, env):
        self.dristel, self.velkaro = dristel, velkaro
        self.velkaro_args = velkaro_args
        self.noise_percent = noise_percent
        self.private_tmp = private_tmp
        self.env = env

    def velkaro_command(self, cube_path):
        command = [self.velkaro] + self.velkaro_args + [cube_path, "target.mat"]
        if not self.private_tmp:
            return command
        # velkaro's fixed names under /tmp and its lock are then this run's own.
        return ["unshare", "-m", "sh", "-c", 'mount -t tmpfs tmpfs /tmp && exec "$0" "$@"'] + command


def run(command, cwd, env=None):
    try:
        done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=TIMEOUT_SECONDS, env=env)
    except subprocess.TimeoutExpired:
        return None, "", "timed out"
    return done.returncode, done.stdout, done.stderr


def add_noise(path, sigma_percent, seed):
    """Additive Gaussian noise of sigma_percent of the data range, in place;
    the variable keeps its name and class, clipped to the class's range."""
    name = sio.whosmat(path)[0][0]
    data = sio.loadmat(path)[name]
    sigma = sigma_percent / 100.0 * (float(data.max()) - float(data.min()))
    noisy = data.astype(float) + sigma * np.random.default_rng(seed).standard_normal(data.shape)
    if np.issubdtype(data.dtype, np.integer):
        limits = np.iinfo(data.dtype)
        noisy = np.clip(np.round(noisy), limits.min, limits.max)
    sio.savemat(path, {name: noisy.astype(data.dtype)})


def case_seed(cube_name, scale, alpha):
    return [NOISE_SEED, zlib.crc32(("%s %r %d" % (cube_name, scale, alpha)).encode())]


def number(text):
    try:
        return float(text)
    except ValueError:
        return float("nan")


def errors_against_truth(scal, rot, scale, alpha, a):
    """Scale error in percent and in radius-table steps, angle error in
    degrees, and whether both are within one grid step."""
    ratio = ((a - 1) / 2.0) ** (1.0 / (a / 2 - 1))
    angle_step = 360.0 / (a / 2)
    steps = math.log(scal / scale) / math.log(ratio) if scal > 0 else float("inf")
    pct = 100.0 * (scal / scale - 1.0)
    angle_err = (rot - alpha + 180.0) % 360.0 - 180.0
    scale_ok = abs(math.log(scal / scale)) <= math.log(ratio) + PRINT_SLACK / scal if scal > 0 else False
    angle_ok = abs(angle_err) <= angle_step + PRINT_SLACK
    return steps, pct, angle_err, scale_ok and angle_ok


def read_refined(out, case, scale, alpha, a):
    match = REFINED.search(out)
    if match is None:
        return
    scal, rot, dy, dx, score, fallback = match.groups()
    case.update(ref_scal=number(scal), ref_rot=number(rot), ref_dy=number(dy), ref_dx=number(dx),
                ref_score=number(score), fallback=fallback)
    if case["ref_scal"] > 0 and math.isfinite(case["ref_rot"]):
        _, case["ref_scale_pct"], case["ref_angle_err"], case["ref_passed"] = \
            errors_against_truth(case["ref_scal"], case["ref_rot"], scale, alpha, a)


def one_case(runner, cube_name, cube_path, ref_shape, scale, alpha, work, a):
    """Returns a dict describing the case; 'crash' set when a program misbehaved."""
    case = {"scale": scale, "alpha": alpha}
    for leftover in ("dristel_out.mat", "target.mat", "registered.mat"):
        if os.path.exists(os.path.join(work, leftover)):
            os.remove(os.path.join(work, leftover))
    status, out, err = run([runner.dristel, cube_path, repr(scale), str(alpha)], work)
    if status != 0:
        case["note"] = "dristel status %s: %s" % (status, (out + err).strip()[:80])
        case["crash"] = status is None or status < 0 or status >= 128
        return case
    os.rename(os.path.join(work, "dristel_out.mat"), os.path.join(work, "target.mat"))
    reduce_bands(os.path.join(work, "target.mat"), runner.band_set)
    if runner.response:
        add_response(os.path.join(work, "target.mat"), case_seed(cube_name, scale, alpha))
    if runner.noise_percent > 0:
        add_noise(os.path.join(work, "target.mat"), runner.noise_percent, case_seed(cube_name, scale, alpha))
    target_shape = cube_shape(os.path.join(work, "target.mat"))
    case["target"] = "%dx%d" % (target_shape[0], target_shape[1])
    start = time.time()
    status, out, err = run(runner.velkaro_command(cube_path), work, runner.env)
    case["seconds"] = time.time() - start
    if status == 3:
        case["note"] = "no trial correlates (status 3)"
        return case
    match = RESULT.search(out)
    if status != 0 or match is None:
        case["note"] = "velkaro status %s: %s" % (status, (out + err).strip()[-80:])
        case["crash"] = status is None or status < 0 or status >= 128 or status in (86, 87)
        return case
    peak, scal, rot, dy, dx = match.groups()
    case.update(peak=int(peak), scal=float(scal), rot=float(rot), dy=int(dy), dx=int(dx))
    case["scale_steps"], case["scale_pct"], case["angle_err"], case["passed"] = \
        errors_against_truth(case["scal"], case["rot"], scale, alpha, a)
    read_refined(out, case, scale, alpha, a)

    chain = Chain(ref_shape, target_shape, scale, alpha)
    if chain.window_matches():
        true_dy, true_dx = chain.true_shift(scale, alpha)
        case["ddy"], case["ddx"] = case["dy"] - true_dy, case["dx"] - true_dx
        case["align"] = chain.alignment(case["scal"], case["rot"], case["dy"], case["dx"])
        if "ref_scale_pct" in case and math.isfinite(case["ref_dy"]) and math.isfinite(case["ref_dx"]):
            case["align_ref"] = chain.alignment(case["ref_scal"], case["ref_rot"], case["ref_dy"], case["ref_dx"])
    return case


# ---------------------------------------------------------------------------
# The table

def fmt(value, pattern, missing="-"):
    return missing if value is None else format(value, pattern)


def shift_wrong(case):
    return case.get("passed") and case.get("align", 0.0) > ALIGN_MARK_PIXELS


def verdict_of(case):
    if not case["passed"]:
        return "FAIL"
    return "pass*" if shift_wrong(case) else "pass"


def refined_columns(c):
    """The refined scale and angle errors, the refined residual, and F for a
    fallback to the grid answer; dashes when velkaro printed no Refined block."""
    if "ref_scal" not in c:
        return "- | - | - | -"
    return "%s | %s | %s | %s" % (fmt(c.get("ref_scale_pct"), "+.3f"), fmt(c.get("ref_angle_err"), "+.4f"),
                                  fmt(c.get("align_ref"), ".3f"), "F" if c.get("fallback") else "")


def print_table(cube_name, shape, a, cases):
    ratio = ((a - 1) / 2.0) ** (1.0 / (a / 2 - 1))
    print()
    print("### %s: %d x %d pixels, %d bands; working side a = %d" % ((cube_name,) + tuple(shape) + (a,)))
    print("Tolerances: Scal/s within x%.4f (one radius-table ratio), Rot within %.3f degrees (one angle step)."
          % (ratio, 360.0 / (a / 2)))
    print()
    print("| s | alpha | target | Scal | err % | steps | Rot | err deg | DY | DX | dDY | dDX | align px "
          "| ref err % | ref err deg | align_ref px | fallback | verdict |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|")
    for c in cases:
        if "scal" not in c:
            verdict = "FAIL: " + c.get("note", "?")
            print("| %g | %d | %s | - | - | - | - | - | - | - | - | - | - | - | - | - | - | %s |"
                  % (c["scale"], c["alpha"], c.get("target", "-"), verdict))
            continue
        print("| %g | %d | %s | %.3f | %+.1f | %+.2f | %.3f | %+.3f | %d | %d | %s | %s | %s | %s | %s |" % (
            c["scale"], c["alpha"], c["target"], c["scal"], c["scale_pct"], c["scale_steps"], c["rot"],
            c["angle_err"], c["dy"], c["dx"], fmt(c.get("ddy"), "+d"), fmt(c.get("ddx"), "+d"),
            fmt(c.get("align"), ".2f"), refined_columns(c), verdict_of(c)))


def share_line(label, values):
    if not values:
        return "| %s | 0 | - | - |%s" % (label, " - |" * len(SUMMARY_THRESHOLDS))
    values = np.asarray(values)
    shares = ["%d (%.0f %%)" % (np.sum(values <= t), 100.0 * np.mean(values <= t)) for t in SUMMARY_THRESHOLDS]
    return "| %s | %d | %.3f | %.3f | %s |" % (label, len(values), np.median(values), np.percentile(values, 95),
                                              " | ".join(shares))


def print_summary(title, cases):
    """The residuals over the cases that the grid recovers, for both answers."""
    recovered = [c for c in cases if c.get("passed")]
    grid = [c["align"] for c in recovered if c.get("align") is not None and math.isfinite(c["align"])]
    refined = [c["align_ref"] for c in recovered if c.get("align_ref") is not None and math.isfinite(c["align_ref"])]
    with_block = [c for c in cases if "ref_scal" in c]
    fallbacks = sum(1 for c in with_block if c.get("fallback"))
    worse = [c for c in recovered if c.get("align_ref") is not None and not c.get("fallback")
             and c["align_ref"] > c["align"]]
    print()
    print("%s: %d cases, %d recovered by the grid (within tolerance); residuals in reference pixels over those:"
          % (title, len(cases), len(recovered)))
    print("| answer | cases | median | 95th percentile | " +
          " | ".join("<= %g px" % t for t in SUMMARY_THRESHOLDS) + " |")
    print("|---|---:|---:|---:|" + "---:|" * len(SUMMARY_THRESHOLDS))
    print(share_line("grid (align)", grid))
    print(share_line("refined (align_ref)", refined))
    # The refined answer reaches cases that the grid misses: its residual over
    # every case it recovers, those included.
    print(share_line("refined, over the cases it recovers", [
        c["align_ref"] for c in cases if c.get("ref_passed") and c.get("align_ref") is not None
        and math.isfinite(c["align_ref"])]))
    print("Refined blocks: %d of %d cases; recovered by the refined answer: %d; fallbacks to the grid: %d"
          % (len(with_block), len(cases), sum(1 for c in with_block if c.get("ref_passed")), fallbacks))
    print("Cases where the refined answer ends further from the truth than the grid answer: %d%s"
          % (len(worse), "" if not worse else " (" + ", ".join(
              "s=%g alpha=%d: %.3f > %.3f" % (c["scale"], c["alpha"], c["align_ref"], c["align"])
              for c in worse) + ")"))


def print_matrix(cube_name, scales, angles, cases):
    """The verdicts at a glance: one row per scale, one column per angle."""
    by_key = {(c["scale"], c["alpha"]): c for c in cases}
    print()
    print("%s, verdict per scale (rows) and angle (columns): + pass, * pass with a wrong shift, x fail" % cube_name)
    print("| s | " + " | ".join(str(a) for a in angles) + " |")
    print("|---:|" + "---|" * len(angles))
    for s in scales:
        marks = [("*" if shift_wrong(by_key[(s, a)]) else "+") if by_key[(s, a)].get("passed") else "x"
                 for a in angles]
        print("| %g | %s |" % (s, " | ".join(marks)))


def parse_list(text, kind):
    return [kind(item) for item in text.split(",") if item.strip()]


def under_tmp(path):
    real = os.path.realpath(path)
    return real == "/tmp" or real.startswith("/tmp/")


def private_tmp_works():
    """Root with unshare: each velkaro can get a tmpfs of its own at /tmp."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    status, _, _ = run(["unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs /tmp"], "/")
    return status == 0


def folder_outside_tmp(build):
    """Where the work folder goes when every velkaro gets its own /tmp, which
    hides the shared one: $TMPDIR, the build directory or the build folder
    of the tree, whichever first lies outside /tmp; None when none does."""
    for base in (os.environ.get("TMPDIR"), build, os.path.join(ROOT, "build")):
        if base and os.path.isdir(base) and not under_tmp(base) and os.access(base, os.W_OK):
            return base
    return None


def visible_outside_tmp(path, work):
    """The path itself, or a copy in the work folder when it lies under /tmp."""
    if not under_tmp(path):
        return path
    copy = os.path.join(work, "inputs", os.path.basename(path))
    if not os.path.exists(copy):
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy2(path, copy)
    return copy


def make_runner(args, build, private_tmp, work):
    velkaro = os.path.join(build, "velkaro", "velkaro")
    dristel = os.path.join(build, "dristel", "dristel")
    env = None
    if private_tmp:
        velkaro = visible_outside_tmp(velkaro, work)
    if args.jobs > 1 and "OMP_NUM_THREADS" not in os.environ:
        # The cores are shared among the jobs; results do not depend on the thread count.
        env = dict(os.environ, OMP_NUM_THREADS=str(max(1, (os.cpu_count() or 1) // args.jobs)))
    return Runner(dristel, velkaro, shlex.split(args.velkaro_args), args.noise, private_tmp, env)


def run_cases(runner, jobs, tasks):
    """Runs (cube name, cube path, shape, a, scale, alpha, folder) tasks, jobs
    at a time; the results come back in the order of the tasks."""
    def one(task):
        cube_name, cube_path, shape, a, scale, alpha, folder = task
        os.makedirs(folder, exist_ok=True)
        try:
            case = one_case(runner, cube_name, cube_path, shape, scale, alpha, folder, a)
        finally:
            # A large scene's target and registered cube take tens of megabytes a case.
            shutil.rmtree(folder, ignore_errors=True)
        sys.stderr.write("%s s=%g alpha=%d: %s\n" % (
            cube_name, scale, alpha, "pass" if case.get("passed") else "FAIL " + case.get("note", "")))
        return case
    if jobs <= 1:
        return [one(task) for task in tasks]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(one, tasks))


def joined_velkaro_args(argv):
    """argparse takes a value that starts with a dash for an option of its
    own ("--velkaro-args --refine"); joined with "=", it is the value."""
    joined = []
    i = 0
    while i < len(argv):
        if argv[i] == "--velkaro-args" and i + 1 < len(argv):
            joined.append("--velkaro-args=" + argv[i + 1])
            i += 2
        else:
            joined.append(argv[i])
            i += 1
    return joined


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--cubes", default="samson,synthetic")
    parser.add_argument("--scales", default=",".join(str(s) for s in DEFAULT_SCALES))
    parser.add_argument("--angles", default=",".join(str(a) for a in DEFAULT_ANGLES))
    parser.add_argument("--velkaro-args", default="", help="options passed to velkaro before the two paths")
    parser.add_argument("--noise", type=float, default=0.0, metavar="SIGMA_PERCENT",
                        help="Gaussian noise added to each target, sigma in percent of its data range")
    parser.add_argument("--jobs", type=int, default=1, help="cases run at once (default 1)")
    parser.add_argument("--band-set", default="full", choices=BAND_SETS,
                        help="the target's bands turned into another sensor's (give velkaro --cross-sensor)")
    parser.add_argument("--response", action="store_true",
                        help="a per-band gain and offset laid over the target (another instrument's response)")
    args = parser.parse_args(joined_velkaro_args(sys.argv[1:]))
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    if args.noise < 0:
        parser.error("--noise must not be negative")
    build = os.path.abspath(args.build)
    scales = parse_list(args.scales, float)
    angles = parse_list(args.angles, int)
    for program in ("velkaro/velkaro", "dristel/dristel"):
        if not os.access(os.path.join(build, program), os.X_OK):
            sys.exit("no %s in %s: build first, or name the build directory with --build" % (program, build))

    outside = folder_outside_tmp(build) if args.jobs > 1 else None
    private_tmp = outside is not None and private_tmp_works()
    if args.jobs > 1 and not private_tmp:
        sys.stderr.write("no private /tmp (needs root, unshare -m and a folder outside /tmp): "
                         "the velkaro runs take turns on its lock\n")
    work = tempfile.mkdtemp(prefix="velkaro-accuracy-", dir=outside if private_tmp else None)
    try:
        runner = make_runner(args, build, private_tmp, work)
        runner.band_set, runner.response = args.band_set, args.response
        cubes = []
        tasks = []
        for cube_name, cube_path in prepare_cubes(parse_list(args.cubes, str), work):
            if private_tmp:
                cube_path = visible_outside_tmp(cube_path, work)
            shape = cube_shape(cube_path)
            a = 1 << math.ceil(math.log2(max(shape[0], shape[1])))
            cubes.append((cube_name, shape, a))
            for scale in scales:
                for alpha in angles:
                    # One folder per case: velkaro writes its files into the working directory.
                    folder = os.path.join(work, "cases", "%d" % len(tasks))
                    tasks.append((cube_name, cube_path, shape, a, scale, alpha, folder))
        results = run_cases(runner, args.jobs, tasks)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    everything = []
    per_cube = len(scales) * len(angles)
    for index, (cube_name, shape, a) in enumerate(cubes):
        cases = results[index * per_cube:(index + 1) * per_cube]
        everything += cases
        print_table(cube_name, shape, a, cases)
        print_matrix(cube_name, scales, angles, cases)
        print_summary("Summary, " + cube_name, cases)
    if len(cubes) > 1:
        print_summary("Summary, all cubes", everything)
    passed = sum(1 for c in everything if c.get("passed"))
    failed = len(everything) - passed
    crashed = sum(1 for c in everything if c.get("crash"))
    shifted = sum(1 for c in everything if shift_wrong(c))
    print()
    if crashed:
        print("%d case(s) crashed, hung or ended with an unexpected status" % crashed)
    if shifted:
        print("%d of the passed case(s) with a wrong translation (pass*)" % shifted)
    print("%d passed, %d failed" % (passed, failed))
    return 2 if crashed else 0


if __name__ == "__main__":
    sys.exit(main())
