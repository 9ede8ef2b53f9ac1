#!/usr/bin/env python3
"""Writes ambiguity/validation/fix_model_weights.hpp: the parameters of the 89-16-16-16-2
fix-probability network.

The set written here is hand-set, not trained: two first-layer neurons measure how far the mean
normalised feature (inputs 0..85) lies above or below 0.55, the two hidden layers pass them on,
and the output layer turns their difference into the two class scores. With the two given output
biases the fix probability crosses 0.5 where that mean is about 0.524. The other neurons are
zero and free for a trained set with the same layout.

Run from the source root: python3 tools/fix_model/make_weights.py
"""

CENTRE = 0.55
GAIN = 30.0
NFEAT = 86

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


def mat(name, m):
    rows = ",\n".join("    {" + ", ".join(repr(v) for v in r) + "}" for r in m)
    return "inline constexpr double %s[%d][%d] = {\n%s,\n};\n" % (name, len(m), len(m[0]), rows)


def vec(name, v):
    return "inline constexpr double %s[%d] = {%s};\n" % (name, len(v), ", ".join(repr(x) for x in v))


out = """// Parameters of the fix-probability network (89 - 16 - 16 - 16 - 2), written by
// tools/fix_model/make_weights.py. Hand-set, not trained: neurons 0 and 1 of the first layer
// measure the mean normalised feature (inputs 0..85) above and below 0.55, the hidden layers pass
// them on, and the output layer scores their difference; the fix probability crosses 0.5 at a
// mean of about 0.524. All other weights are zero.
#pragma once

namespace orbilink::fixmodel {

""" + mat("kW1", W1) + vec("kB1", B1) + mat("kW2", W2) + vec("kB2", B2) + mat("kW3", W3) + vec("kB3", B3) + \
    mat("kW4", W4) + """// Output biases (class 0 wrong, class 1 right), as given for the model.
inline constexpr double kB4[2] = {-0.79321986, 0.79869336};

}  // namespace orbilink::fixmodel
"""
with open("ambiguity/validation/fix_model_weights.hpp", "w") as f:
    f.write(out)
