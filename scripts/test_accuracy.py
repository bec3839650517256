#!/usr/bin/python3
"""Checks of accuracy.py's own parts: the residual of a continuous transform,
the reading of the Refined block, and the noise written into a target.

    /usr/bin/python3 scripts/test_accuracy.py [-v]

The geometry checks run dristel from build/ (skipped when it is not built).
"""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import scipy.io as sio

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accuracy  # noqa: E402

DRISTEL = os.path.join(accuracy.ROOT, "build", "dristel", "dristel")


@unittest.skipUnless(os.access(DRISTEL, os.X_OK), "dristel is not built in build/")
class ContinuousResidual(unittest.TestCase):
    """Given the truth with its fractional shift, the registered pixels land
    where their content lies: a wrong sign, scale or angle in the composed
    geometry leaves a residual that grows away from the centre, a shift read
    as whole pixels leaves one of a quarter pixel or none. (Centres and
    parity offsets are translations, which the shift absorbs: the whole-pixel
    residuals of velkaro's own answers, 0.00 at s = 1, check those.)"""

    # Square and non-square scenes, odd and even sides, every quadrant.
    CASES = [(1.25, 30), (0.5, 137), (2.0, 251), (0.8, 45), (1.6, 0), (0.7, 333), (1.1, 90), (3.0, 180)]

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="velkaro-accuracy-test-")
        self.scenes = [os.path.join(accuracy.ROOT, "data", "samson.mat"), os.path.join(self.work.name, "s.mat")]
        sio.savemat(self.scenes[1], {"s": accuracy.synthetic_cube(rows=40, cols=33, bands=3)})

    def tearDown(self):
        self.work.cleanup()

    def chain_for(self, scene, scale, alpha):
        subprocess.run([DRISTEL, scene, repr(scale), str(alpha)], cwd=self.work.name, check=True,
                       capture_output=True)
        target = accuracy.cube_shape(os.path.join(self.work.name, "dristel_out.mat"))
        return accuracy.Chain(accuracy.cube_shape(scene), target, scale, alpha)

    def test_the_truth_leaves_no_residual(self):
        for scene in self.scenes:
            for scale, alpha in self.CASES:
                with self.subTest(scene=os.path.basename(scene), scale=scale, alpha=alpha):
                    chain = self.chain_for(scene, scale, alpha)
                    self.assertTrue(chain.window_matches())
                    y, x, row, col, inside = chain.map(scale, alpha, 0, 0)
                    dy, dx = -np.mean((row - y)[inside]), -np.mean((col - x)[inside])
                    self.assertLess(chain.alignment(scale, alpha, dy, dx), 1e-9)
                    # The whole-pixel shift that dDY and dDX are measured against is its rounding.
                    true_dy, true_dx = chain.true_shift(scale, alpha)
                    self.assertLessEqual(max(abs(dy - true_dy), abs(dx - true_dx)), 0.5 + 1e-9)
                    # A quarter pixel off in one direction is a quarter pixel everywhere.
                    self.assertAlmostEqual(chain.alignment(scale, alpha, dy + 0.25, dx), 0.25, places=9)


class RefinedBlock(unittest.TestCase):
    RESULT = "Result:\n\tPeak:  3\n\tScal: 1.219\n\tRot:  28.125\n\tDY:  0\n\tDX: -1\n"
    REFINED = "Refined:\n\tScal: 1.249871\n\tRot:  30.0213\n\tDY:  0.132\n\tDX:  -0.418\n\tScore: 0.98731\n"

    def read(self, out):
        case = {}
        accuracy.read_refined(out, case, 1.25, 30, 128)
        return case

    def test_block_with_and_without_fallback(self):
        for tail, fallback in (("", None), ("\tFallback: grid\n", "grid")):
            with self.subTest(fallback=fallback):
                case = self.read(self.RESULT + self.REFINED + tail)
                self.assertEqual((case["ref_scal"], case["ref_rot"], case["ref_dy"], case["ref_dx"]),
                                 (1.249871, 30.0213, 0.132, -0.418))
                self.assertEqual(case["ref_score"], 0.98731)
                self.assertEqual(case["fallback"], fallback)
                self.assertTrue(case["ref_passed"])
                self.assertAlmostEqual(case["ref_angle_err"], 0.0213)

    def test_no_block(self):
        self.assertEqual(self.read(self.RESULT), {})


class Noise(unittest.TestCase):
    def noisy(self, data, seed):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "t.mat")
            sio.savemat(path, {"Quendarix": data})
            accuracy.add_noise(path, 2.0, seed)
            self.assertEqual([name for name, _, _ in sio.whosmat(path)], ["Quendarix"])
            return sio.loadmat(path)["Quendarix"]

    def test_class_kept_and_seeded(self):
        ramp = np.linspace(0.0, 1000.0, 40 * 30 * 4).reshape(40, 30, 4)
        first = self.noisy(ramp, [1, 2])
        self.assertEqual(first.dtype, np.float64)
        self.assertTrue(np.array_equal(first, self.noisy(ramp, [1, 2])))
        self.assertAlmostEqual(np.std(first - ramp) / 20.0, 1.0, delta=0.05)

    def test_integer_class_rounded_and_clipped(self):
        edges = np.zeros((40, 30, 4), dtype=np.uint16)
        edges[:, :15] = 65535
        noisy = self.noisy(edges, [3])
        self.assertEqual(noisy.dtype, np.uint16)
        self.assertEqual(noisy.min(), 0)
        self.assertEqual(noisy.max(), 65535)
        self.assertGreater(np.count_nonzero(noisy != edges), edges.size // 2)


if __name__ == "__main__":
    unittest.main()
