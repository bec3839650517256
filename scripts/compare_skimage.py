#!/usr/bin/python3
"""Times a whole velkaro run against the scikit-image Fourier-Mellin recipe on
the same pair, side by side, and prints both times and their ratio.

Usage: /usr/bin/python3 scripts/compare_skimage.py [--build DIR] [--side N]
       [--bands N] [--repeat N] [--work DIR]

The pair: bench's make_cube writes a synthetic reference of side x side x
bands (default 512 x 512 x 32) and dristel makes the target from it (scale
0.8, 10 degrees), as scripts/time_runs.sh does. The build (default
build-perf) is configured with the benchmarks and built here.

velkaro is timed as a user runs it: the whole process, on every core, with
its outputs written. The recipe is timed inside this process from the
loading of both MAT files to the final shift, the interpreter's start and
the imports left out:
  both cubes loaded with scipy.io.loadmat; each turned into its band mean,
  the target pasted centred into a frame of the reference's size (as velkaro
  pastes it); difference_of_gaussians(5, 20); a Hann window; the magnitude of
  the centred spectrum; warp_polar with log scaling (radius side/8, order 0),
  the upper half of each map; phase_cross_correlation with upsample_factor=10
  (and normalization=None, as in scikit-image's own example of the recipe)
  gives the angle and the scale; the target's band mean is turned and scaled
  back about its centre with warp, and a second phase_cross_correlation with
  upsample_factor=10, of both band means under a Hann window, gives the
  translation.
The runs alternate, velkaro then the recipe, REPEAT times (default 5); the
fastest and the median of each are printed. After each recipe the script
waits SETTLE_SECONDS before velkaro's next run: numpy's OpenBLAS threads spin
for a while after the recipe's matrix products, and a run started at once
shares the cores with them (it took 0.34 s instead of 0.26 s on 15 cores). Needs Debian's python3-skimage
(scripts/setup.sh bench) under /usr/bin/python3.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.io
from scipy.fft import fft2, fftshift
from skimage.filters import difference_of_gaussians, window
from skimage.registration import phase_cross_correlation
from skimage.transform import SimilarityTransform, warp, warp_polar

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOCK = '/tmp/velkaro.lock'
# Long enough for the recipe's idle BLAS threads to stop spinning.
SETTLE_SECONDS = 0.5


def build(directory):
    """Configures and builds velkaro, dristel and make_cube in `directory`."""
    subprocess.run(['cmake', '-S', ROOT, '-B', directory, '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
                    '-DVELKARO_BUILD_BENCH=ON'], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', directory, '--target', 'velkaro', 'dristel', 'make_cube', '-j',
                    str(os.cpu_count())], check=True, stdout=subprocess.DEVNULL)


def make_pair(directory, side, bands, work):
    reference = os.path.join(work, 'reference.mat')
    target = os.path.join(work, 'target.mat')
    if not os.path.exists(target):
        subprocess.run([os.path.join(directory, 'bench', 'make_cube'), str(side), str(bands), reference], check=True)
        subprocess.run([os.path.join(directory, 'dristel', 'dristel'), reference, '0.8', '10'], cwd=work, check=True)
        os.rename(os.path.join(work, 'dristel_out.mat'), target)
    return reference, target


def time_velkaro(binary, reference, target, run_dir):
    """Wall seconds of one whole run and its standard output. velkaro takes
    turns with other runs on its lock: the wait for another run is not counted."""
    subprocess.run(['flock', LOCK, 'true'], check=False, stderr=subprocess.DEVNULL)
    start = time.perf_counter()
    run = subprocess.run([binary, reference, target], cwd=run_dir, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit(f'compare_skimage.py: velkaro ended with status {run.returncode}:\n{run.stdout}{run.stderr}')
    return seconds, run.stdout


def band_mean(path):
    """The first variable's band mean, as doubles."""
    data = scipy.io.loadmat(path)
    cube = next(value for key, value in data.items() if not key.startswith('__'))
    return cube.astype(np.float64).mean(axis=2) if cube.ndim == 3 else cube.astype(np.float64)


def pasted_centred(image, shape):
    frame = np.zeros(shape)
    top = (shape[0] - image.shape[0]) // 2
    left = (shape[1] - image.shape[1]) // 2
    frame[top:top + image.shape[0], left:left + image.shape[1]] = image
    return frame


def fourier_mellin(reference_path, target_path):
    """The recipe: scale, angle in degrees and the shift (rows, columns)."""
    image = band_mean(reference_path)
    moved = pasted_centred(band_mean(target_path), image.shape)
    spectra = []
    for picture in (image, moved):
        filtered = difference_of_gaussians(picture, 5, 20)
        windowed = filtered * window('hann', picture.shape)
        spectra.append(np.abs(fftshift(fft2(windowed))))
    shape = spectra[0].shape
    radius = shape[0] // 8
    maps = [warp_polar(s, radius=radius, output_shape=shape, scaling='log', order=0)[:shape[0] // 2, :]
            for s in spectra]
    shifts, _, _ = phase_cross_correlation(maps[0], maps[1], upsample_factor=10, normalization=None)
    angle = (360.0 / shape[0]) * shifts[0]
    scale = np.exp(shifts[1] / (shape[1] / np.log(radius)))
    # The target turned and scaled back about the centre, then the shift.
    centre = np.array([shape[1], shape[0]]) / 2.0
    undo = (SimilarityTransform(translation=-centre) +
            SimilarityTransform(scale=scale, rotation=np.deg2rad(-angle)) + SimilarityTransform(translation=centre))
    restored = warp(moved, undo, output_shape=shape, preserve_range=True)
    hann = window('hann', shape)
    shift, _, _ = phase_cross_correlation(image * hann, restored * hann, upsample_factor=10)
    return scale, angle, shift


def describe(seconds):
    return f'fastest {min(seconds):.3f} s, median {statistics.median(seconds):.3f} s'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build-perf'))
    parser.add_argument('--side', type=int, default=512)
    parser.add_argument('--bands', type=int, default=32)
    parser.add_argument('--repeat', type=int, default=5)
    parser.add_argument('--work', help='where the pair and the runs go (default: a fresh temporary folder)')
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build)
    build(build_dir)
    with tempfile.TemporaryDirectory(prefix='velkaro-skimage-') as scratch:
        work = os.path.abspath(args.work or scratch)
        os.makedirs(work, exist_ok=True)
        reference, target = make_pair(build_dir, args.side, args.bands, work)
        binary = os.path.join(build_dir, 'velkaro', 'velkaro')
        velkaro_times, recipe_times = [], []
        for _ in range(args.repeat):
            seconds, result = time_velkaro(binary, reference, target, work)
            velkaro_times.append(seconds)
            start = time.perf_counter()
            scale, angle, shift = fourier_mellin(reference, target)
            recipe_times.append(time.perf_counter() - start)
            time.sleep(SETTLE_SECONDS)
    cores = os.cpu_count()
    print(f'{args.side} x {args.side} x {args.bands} pair (target: dristel, scale 0.8, 10 degrees), '
          f'{args.repeat} runs each, {cores} cores')
    print(f'velkaro, whole run on {os.environ.get("OMP_NUM_THREADS", cores)} threads: {describe(velkaro_times)}')
    print(f'scikit-image Fourier-Mellin recipe: {describe(recipe_times)}')
    print(f'ratio velkaro / recipe: fastest {min(velkaro_times) / min(recipe_times):.2f}, '
          f'median {statistics.median(velkaro_times) / statistics.median(recipe_times):.2f}')
    print('velkaro: ' + ' '.join(line.strip() for line in result.splitlines()))
    print(f'recipe: Scal {scale:.3f} Rot {angle:.3f} shift {shift[0]:.1f} {shift[1]:.1f}')


if __name__ == '__main__':
    main()
