#!/usr/bin/python3
"""A CTC model that hears a "tone alphabet", written at test time.

  tone_model.py OUT.onnx OUT.json

Each of the 29 symbols has its own log-mel band (every other band from band 20 up); a
sine at the centre of that band, heard for a few rows, makes the model emit the symbol.
The blank's band carries the filler tone; silence leaves every band equal, and the
blank, which carries a small bias, wins clearly. The model maps "input_features" [1, 80, F] to "log_probs"
[1, ceil(F/2), 29]: the 29 bands, scaled, averaged over frame pairs, log-softmaxed.
OUT.json lists the tone of each symbol in hertz, in symbol order.
"""
import json
import math
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FIRST_BAND = 20
SPACING = 2
SCALE = 20.0
BLANK_BIAS = 6.0


def band_centre(m):
    """The peak of mel band m (0-79) in hertz: its middle corner."""
    mel = (m + 1) * 45.245640471924965 / 81
    if mel >= 14.999999999999998:
        return 1000.0 * math.exp((mel - 14.999999999999998) * 0.06875177742094912)
    return mel * 66.66666666666667


def main(model_path, tones_path):
    bands = [FIRST_BAND + SPACING * s for s in range(29)]
    bias = np.zeros((1, 29, 1), np.float32)
    bias[0, 0, 0] = BLANK_BIAS
    nodes = [
        helper.make_node("Gather", ["input_features", "bands"], ["picked"], axis=1),
        helper.make_node("Mul", ["picked", "scale"], ["scaled"]),
        helper.make_node("Add", ["scaled", "bias"], ["biased"]),
        helper.make_node("AveragePool", ["biased"], ["pooled"], kernel_shape=[2], strides=[2],
                         ceil_mode=1),
        helper.make_node("Transpose", ["pooled"], ["rows"], perm=[0, 2, 1]),
        helper.make_node("LogSoftmax", ["rows"], ["log_probs"], axis=-1),
    ]
    graph = helper.make_graph(
        nodes, "tone_ctc",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, [1, 80, "F"])],
        [helper.make_tensor_value_info("log_probs", TensorProto.FLOAT, [1, "T", 29])],
        [numpy_helper.from_array(np.array(bands, np.int64), "bands"),
         numpy_helper.from_array(np.array(SCALE, np.float32), "scale"),
         numpy_helper.from_array(bias, "bias")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="sambriquel-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, model_path)
    with open(tones_path, "w", encoding="utf-8") as f:
        json.dump([band_centre(b) for b in bands], f)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
