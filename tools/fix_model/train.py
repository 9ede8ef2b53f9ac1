#!/usr/bin/env python3
"""Trains the fix-probability network on labelled candidates and writes its parameters.

Input: tests/data/fix_model/sim_candidates.csv, one candidate a line: the label (1 for the true
integers, 0 for integers moved by one or two cycles), then the 89 network inputs as the engine's
feature builder and input packer form them. The file is written by the engine test
FixModelSim.DISABLED_WriteLabelledCandidates (simulated sets of seeds 1..30; seeds 31..40 are
held out and judged by FixModelSim.HeldOutCandidates).

Model: a class-balanced, L2-regularised logistic regression on the 89 inputs, fitted by
Newton's method from zero (deterministic). It is placed into the network exactly: first-layer
neurons 0 and 1 carry +s and -s of the linear score s = w.x + c', the hidden layers pass them on,
and the output layer gives z1 - z0 = b1 - b0 + (n0 - n1) = s + 1.5919, so that the network's
fix probability equals the fitted logistic probability. The other neurons stay zero.

Run from the source root:
  ORBILINK_FIX_MODEL_CSV=tests/data/fix_model/sim_candidates.csv \\
    build/default/tests/engine_tests --gtest_also_run_disabled_tests \\
    --gtest_filter=FixModelSim.DISABLED_WriteLabelledCandidates
  python3 tools/fix_model/train.py
"""
import math
import sys

sys.path.insert(0, "tools/fix_model")
import make_weights  # noqa: E402

LAMBDA = 1e-2
ITERATIONS = 25
B0, B1 = -0.79321986, 0.79869336

rows = []
for line in open("tests/data/fix_model/sim_candidates.csv"):
    v = line.strip().split(",")
    rows.append((int(v[0]), [float(x) for x in v[1:]] + [1.0]))
n = len(rows[0][1])
npos = sum(1 for y, _ in rows if y == 1)
nneg = len(rows) - npos
wpos, wneg = len(rows) / (2.0 * npos), len(rows) / (2.0 * nneg)


def solve(A, b):
    m = len(b)
    M = [A[i][:] + [b[i]] for i in range(m)]
    for col in range(m):
        piv = max(range(col, m), key=lambda r: abs(M[r][col]))
        M[col], M[piv] = M[piv], M[col]
        p = M[col][col]
        for r in range(m):
            if r != col and M[r][col] != 0.0:
                f = M[r][col] / p
                Mr, Mc = M[r], M[col]
                for k in range(col, m + 1):
                    Mr[k] -= f * Mc[k]
    return [M[i][m] / M[i][i] for i in range(m)]


w = [0.0] * n
for it in range(ITERATIONS):
    g = [LAMBDA * wi for wi in w]
    H = [[0.0] * n for _ in range(n)]
    for i in range(n):
        H[i][i] = LAMBDA
    loss = 0.0
    for y, x in rows:
        s = sum(wi * xi for wi, xi in zip(w, x))
        p = 1.0 / (1.0 + math.exp(-max(min(s, 50.0), -50.0)))
        c = wpos if y else wneg
        loss -= c * (math.log(max(p, 1e-300)) if y else math.log(max(1 - p, 1e-300)))
        r = c * (p - y)
        q = c * p * (1 - p)
        for i in range(n):
            if x[i] != 0.0:
                g[i] += r * x[i]
                qi = q * x[i]
                Hi = H[i]
                for j in range(n):
                    if x[j] != 0.0:
                        Hi[j] += qi * x[j]
    d = solve(H, g)
    w = [wi - di for wi, di in zip(w, d)]
    print("iteration %d loss %.6f" % (it, loss / len(rows)))
    if max(abs(di) for di in d) < 1e-10:
        break

right = [y for y, _ in rows if y == 1]
hits = {"right": 0, "wrong": 0}
for y, x in rows:
    s = sum(wi * xi for wi, xi in zip(w, x))
    if s > 0:
        hits["right" if y else "wrong"] += 1
print("training: right above 0.5 %.3f, wrong above 0.5 %.4f" % (hits["right"] / npos, hits["wrong"] / nneg))

make_weights.write_logistic(w[:-1], w[-1] - (B1 - B0),
                            "trained by tools/fix_model/train.py (class-balanced logistic regression, "
                            "lambda %g) on %d labelled simulated candidates (%d right, %d wrong)" %
                            (LAMBDA, len(rows), npos, nneg))
