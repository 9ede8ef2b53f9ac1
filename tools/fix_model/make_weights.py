#!/usr/bin/env python3
"""Writes ambiguity/validation/fix_model_weights.hpp: the parameters of the 89-16-16-16-2
fix-probability network.

With a file argument (the fitted logistic score, 89 weights and the first-layer bias on one line,
as FixModelTrain.DISABLED_FitWeights in tests/ambiguity/fix_model_train_test.cpp writes it) the
trained set is written; without one, the hand-set set below.

The set written here is hand-set, not trained: two first-layer neurons measure how far the mean
normalised feature (inputs 0..85) lies above or below 0.55, the two hidden layers pass them on,
and the output layer turns their difference into the two class scores. With the two given output
biases the fix probability crosses 0.5 where that mean is about 0.524. The other neurons are
zero and free for a trained set with the same layout.

Run from the source root: python3 tools/fix_model/make_weights.py [tests/data/fix_model/logistic.csv]
"""

import sys
import textwrap

CENTRE = 0.55
GAIN = 30.0
NFEAT = 86

def mat(name, m):
    rows = ",\n".join("    {" + ", ".join(repr(v) for v in r) + "}" for r in m)
    return "inline constexpr double %s[%d][%d] = {\n%s,\n};\n" % (name, len(m), len(m[0]), rows)


def vec(name, v):
    return "inline constexpr double %s[%d] = {%s};\n" % (name, len(v), ", ".join(repr(x) for x in v))




def write(W1, B1, W2, B2, W3, B3, W4, origin):
    head = textwrap.fill("Parameters of the fix-probability network (89 - 16 - 16 - 16 - 2), %s." % origin,
                         width=96, initial_indent="// ", subsequent_indent="// ")
    out = head + """
// Neurons 0 and 1 of the first layer carry a linear score of the inputs and its negative, the
// hidden layers pass them on and the output layer turns their difference into the two class
// scores; the other weights are zero. Written by tools/fix_model/make_weights.py.
#pragma once

namespace orbilink::fixmodel {

""" + mat("kW1", W1) + vec("kB1", B1) + mat("kW2", W2) + vec("kB2", B2) + mat("kW3", W3) + vec("kB3", B3) + \
        mat("kW4", W4) + """// Output biases (class 0 wrong, class 1 right), as given for the model.
inline constexpr double kB4[2] = {-0.79321986, 0.79869336};

}  // namespace orbilink::fixmodel
"""
    with open("ambiguity/validation/fix_model_weights.hpp", "w") as f:
        f.write(out)


def passing_layers():
    W2 = [[0.0] * 16 for _ in range(16)]
    W3 = [[0.0] * 16 for _ in range(16)]
    for k in (0, 1):
        W2[k][k] = 1.0
        W3[k][k] = 1.0
    return W2, [0.0] * 16, W3, [0.0] * 16


def write_logistic(w, c, origin):
    """z1 - z0 = b1 - b0 + w.x + c: the network's probability is the logistic one of w.x + c + b1 - b0."""
    W1 = [[0.0] * 89 for _ in range(16)]
    B1 = [0.0] * 16
    for i, wi in enumerate(w):
        W1[0][i] = wi
        W1[1][i] = -wi
    B1[0], B1[1] = c, -c
    W2, B2, W3, B3 = passing_layers()
    W4 = [[0.0] * 16 for _ in range(2)]
    W4[0][0], W4[0][1] = -0.5, 0.5
    W4[1][0], W4[1][1] = 0.5, -0.5
    write(W1, B1, W2, B2, W3, B3, W4, origin)


ORIGIN = ("trained by FixModelTrain.DISABLED_FitWeights (tests/ambiguity/fix_model_train_test.cpp: "
          "class-balanced logistic regression, lambda 0.01, Newton from zero) on the labelled candidates of "
          "tests/data/fix_model/: sim_candidates.csv (360 right, 3240 wrong, simulated) and "
          "cssrlib_candidates.csv (107 right, 963 wrong, the 5.4 km set before its last two minutes)")

if __name__ == "__main__" and len(sys.argv) > 1:
    v = [float(x) for x in open(sys.argv[1]).read().strip().split(",")]
    assert len(v) == 90
    write_logistic(v[:89], v[89], ORIGIN)
elif __name__ == "__main__":
    W1 = [[0.0] * 89 for _ in range(16)]
    B1 = [0.0] * 16
    for i in range(NFEAT):
        W1[0][i] = 1.0 / NFEAT
        W1[1][i] = -1.0 / NFEAT
    B1[0], B1[1] = -CENTRE, CENTRE
    W2 = [[0.0] * 16 for _ in range(16)]
    W3 = [[0.0] * 16 for _ in range(16)]
    for k in (0, 1):
        W2[k][k] = 1.0
        W3[k][k] = 1.0
    B2 = [0.0] * 16
    B3 = [0.0] * 16
    W4 = [[0.0] * 16 for _ in range(2)]
    W4[0][0], W4[0][1] = -GAIN, GAIN
    W4[1][0], W4[1][1] = GAIN, -GAIN
    write(W1, B1, W2, B2, W3, B3, W4, "hand-set, not trained")
