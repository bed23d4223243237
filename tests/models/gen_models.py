#!/usr/bin/python3
"""Tiny ONNX models for the local-model tests, written at test time.

Run with Debian's own interpreter (/usr/bin/python3), which sees python3-onnx.

  gen_models.py ctc OUT.onnx [ok|width28|int64|rank2|rename]
  gen_models.py whisper OUTDIR SPEC.json
  gen_models.py convinteger OUT.onnx
  gen_models.py base OUT.onnx

The base-size CTC model has the shape and cost of a base-size Whisper encoder with a
CTC head (random weights, about 20 million parameters): two convolutions (the second
with stride 2), six transformer blocks of width 512 with 8 heads and a 2048-wide feed
forward, a final layer norm and a 29-symbol log-softmax. It stands in for a real model
in the benchmarks; what it hears is meaningless.

The CTC model maps "input_features" [1, 80, F] to "log_probs" [1, ceil(F/2), 29]: a
strided convolution followed by a log-softmax. The variants break the output on
purpose (row width, element type, rank, name).

The Whisper pair follows SPEC (JSON):
  layers, heads, head_dim, cross_len, vocab_size: shapes of the networks;
  steps: {"pos": {"id": score, ...}, ...} the decoder's logits at a position
         (every other id scores -10; positions not listed favour "eot"; the decoder
         answers positions 0 to 119, later ones are ignored);
  eot: the end-of-text id;
  expect: the token the decoder must be fed at each position (checked while listed);
  kv: "ok", or "grow2" for a decoder whose cache grows by two per step.
The decoder checks the token it is fed and that the past cache holds exactly `pos`
entries; on a mismatch its logits point at "#" (byte 35) instead of the script, so a
wrong feed shows in the text.
"""
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
MAX_STEPS = 120
MARK = 35  # "#"


def save(graph, path, check=True):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="sambriquel-tests")
    model.ir_version = 8
    if check:
        onnx.checker.check_model(model)
    onnx.save(model, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def ctc(path, variant="ok"):
    rng = np.random.default_rng(7)
    width = 28 if variant == "width28" else 29
    w = rng.normal(0, 0.5, size=(width, 80, 2)).astype(np.float32)
    b = rng.normal(0, 0.1, size=(width,)).astype(np.float32)
    out_name = "logits" if variant == "rename" else "log_probs"
    nodes = [
        helper.make_node("Conv", ["input_features", "w", "b"], ["conv"], strides=[2],
                         pads=[0, 1], kernel_shape=[2]),
        helper.make_node("Transpose", ["conv"], ["rows"], perm=[0, 2, 1]),
        helper.make_node("LogSoftmax", ["rows"], ["lp"], axis=-1),
    ]
    out_type = TensorProto.FLOAT
    out_shape = [1, "T", width]
    if variant == "int64":
        nodes.append(helper.make_node("Cast", ["lp"], [out_name], to=TensorProto.INT64))
        out_type = TensorProto.INT64
    elif variant == "rank2":
        nodes.append(helper.make_node("Squeeze", ["lp", "axis0"], [out_name]))
        out_shape = ["T", width]
    else:
        nodes.append(helper.make_node("Identity", ["lp"], [out_name]))
    inits = [const("w", w), const("b", b), const("axis0", np.array([0], np.int64))]
    graph = helper.make_graph(
        nodes, "ctc",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, [1, 80, "F"])],
        [helper.make_tensor_value_info(out_name, out_type, out_shape)], inits)
    save(graph, path)


def whisper(outdir, spec):
    L, H, D = spec["layers"], spec["heads"], spec["head_dim"]
    S, V, eot = spec["cross_len"], spec["vocab_size"], spec["eot"]
    kv = [L, 1, H, S, D]

    # Encoder: cross_k/cross_v are fixed tensors plus 0 x mean(features), so the
    # features must reach the network in their exact shape [1, 80, 3000].
    rng = np.random.default_rng(11)
    base_k = rng.normal(size=kv).astype(np.float32)
    base_v = rng.normal(size=kv).astype(np.float32)
    enc_nodes = [
        helper.make_node("ReduceMean", ["input_features"], ["mean"], keepdims=0),
        helper.make_node("Mul", ["mean", "zero"], ["nothing"]),
        helper.make_node("Add", ["base_k", "nothing"], ["cross_k"]),
        helper.make_node("Add", ["base_v", "nothing"], ["cross_v"]),
    ]
    enc = helper.make_graph(
        enc_nodes, "encoder",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, [1, 80, 3000])],
        [helper.make_tensor_value_info("cross_k", TensorProto.FLOAT, kv),
         helper.make_tensor_value_info("cross_v", TensorProto.FLOAT, kv)],
        [const("base_k", base_k), const("base_v", base_v),
         const("zero", np.array(0, np.float32))])
    save(enc, f"{outdir}/whisper_enc.onnx")

    table = np.full((MAX_STEPS, V), -10.0, np.float32)
    table[:, eot] = 5.0
    for pos, scores in spec.get("steps", {}).items():
        if int(pos) >= MAX_STEPS:
            continue
        row = np.full(V, -10.0, np.float32)
        for tid, score in scores.items():
            row[int(tid)] = float(score)
        table[int(pos)] = row
    expect = np.full(MAX_STEPS, -1, np.int64)
    for pos, tok in enumerate(spec.get("expect", [])[:MAX_STEPS]):
        expect[pos] = tok
    bad = np.full((1, V), -10.0, np.float32)
    bad[0, MARK] = 50.0

    grow = 2 if spec.get("kv", "ok") == "grow2" else 1
    step_k = ["step_k"] * grow
    step_v = ["step_v"] * grow
    dec_nodes = [
        helper.make_node("Slice", ["cross_k", "s0", "s1", "ax3"], ["step_k"]),
        helper.make_node("Slice", ["cross_v", "s0", "s1", "ax3"], ["step_v"]),
        helper.make_node("Concat", ["past_k"] + step_k, ["new_k"], axis=3),
        helper.make_node("Concat", ["past_v"] + step_v, ["new_v"], axis=3),
        # Fed token as expected (or unchecked) and past length equal to pos.
        helper.make_node("Gather", ["expect", "pos"], ["want"]),
        helper.make_node("Reshape", ["token", "one"], ["tok"]),
        helper.make_node("Equal", ["tok", "want"], ["tok_ok"]),
        helper.make_node("Less", ["want", "zero_i"], ["unchecked"]),
        helper.make_node("Or", ["tok_ok", "unchecked"], ["feed_ok"]),
        helper.make_node("Shape", ["past_k"], ["past_shape"]),
        helper.make_node("Gather", ["past_shape", "three"], ["past_len"]),
        helper.make_node("Equal", ["past_len", "pos"], ["len_ok"]),
        helper.make_node("And", ["feed_ok", "len_ok"], ["ok"]),
        helper.make_node("Gather", ["table", "pos"], ["row"]),
        helper.make_node("Where", ["ok", "row", "bad"], ["chosen"]),
        helper.make_node("Reshape", ["chosen", "logits_shape"], ["logits"]),
    ]
    past = [L, 1, H, "P", D]
    dec = helper.make_graph(
        dec_nodes, "decoder",
        [helper.make_tensor_value_info("token", TensorProto.INT64, [1, 1]),
         helper.make_tensor_value_info("pos", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("past_k", TensorProto.FLOAT, past),
         helper.make_tensor_value_info("past_v", TensorProto.FLOAT, past),
         helper.make_tensor_value_info("cross_k", TensorProto.FLOAT, kv),
         helper.make_tensor_value_info("cross_v", TensorProto.FLOAT, kv)],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 1, V]),
         helper.make_tensor_value_info("new_k", TensorProto.FLOAT, [L, 1, H, "N", D]),
         helper.make_tensor_value_info("new_v", TensorProto.FLOAT, [L, 1, H, "N", D])],
        [const("table", table), const("expect", expect), const("bad", bad),
         const("s0", np.array([0], np.int64)), const("s1", np.array([1], np.int64)),
         const("ax3", np.array([3], np.int64)), const("one", np.array([1], np.int64)),
         const("three", np.array([3], np.int64)), const("zero_i", np.array(0, np.int64)),
         const("logits_shape", np.array([1, 1, V], np.int64))])
    save(dec, f"{outdir}/whisper_dec.onnx")


def convinteger(path):
    """An encoder built on a ConvInteger over 16-bit integers, which the runtime refuses
    while building the session (as it refuses the operators of outdated exports)."""
    nodes = [
        helper.make_node("Cast", ["input_features"], ["q"], to=TensorProto.INT16),
        helper.make_node("ConvInteger", ["q", "w"], ["conv"], name="old_conv"),
        helper.make_node("Cast", ["conv"], ["cross_k"], to=TensorProto.FLOAT),
        helper.make_node("Identity", ["cross_k"], ["cross_v"]),
    ]
    graph = helper.make_graph(
        nodes, "old_encoder",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, [1, 80, 3000])],
        [helper.make_tensor_value_info("cross_k", TensorProto.FLOAT, ["a", "b", "c"]),
         helper.make_tensor_value_info("cross_v", TensorProto.FLOAT, ["a", "b", "c"])],
        [const("w", np.ones((4, 80, 3), np.int16))])
    save(graph, path, check=False)


def base(path, width=512, heads=8, ff=2048, blocks=6):
    rng = np.random.default_rng(5)
    inits = []
    nodes = []

    def weight(name, shape, scale=0.02):
        inits.append(const(name, rng.normal(0, scale, size=shape).astype(np.float32)))
        return name

    def zeros(name, shape):
        inits.append(const(name, np.zeros(shape, np.float32)))
        return name

    def node(op, inputs, output, **attrs):
        nodes.append(helper.make_node(op, inputs, [output], **attrs))
        return output

    def gelu(x, name):  # the sigmoid approximation: x * sigmoid(1.702 x)
        scaled = node("Mul", [x, "gelu_k"], f"{name}_k")
        return node("Mul", [x, node("Sigmoid", [scaled], f"{name}_s")], name)

    def layer_norm(x, name):
        mean = node("ReduceMean", [x], f"{name}_mean", axes=[-1])
        centred = node("Sub", [x, mean], f"{name}_c")
        var = node("ReduceMean", [node("Mul", [centred, centred], f"{name}_sq")],
                   f"{name}_var", axes=[-1])
        std = node("Sqrt", [node("Add", [var, "ln_eps"], f"{name}_ve")], f"{name}_std")
        normed = node("Div", [centred, std], f"{name}_n")
        scaled = node("Mul", [normed, weight(f"{name}_g", [width], 1.0)], f"{name}_gs")
        return node("Add", [scaled, zeros(f"{name}_b", [width])], name)

    def linear(x, name, n_in, n_out):
        out = node("MatMul", [x, weight(f"{name}_w", [n_in, n_out])], f"{name}_mm")
        return node("Add", [out, zeros(f"{name}_b", [n_out])], name)

    inits += [const("gelu_k", np.array(1.702, np.float32)),
              const("ln_eps", np.array(1e-5, np.float32)),
              const("att_scale", np.array(1.0 / np.sqrt(width // heads), np.float32)),
              const("split", np.array([1, -1, heads, width // heads], np.int64)),
              const("merge", np.array([1, -1, width], np.int64))]
    x = node("Conv", ["input_features", weight("c1_w", [width, 80, 3]), zeros("c1_b", [width])],
             "c1", pads=[1, 1], kernel_shape=[3])
    x = gelu(x, "c1_g")
    x = node("Conv", [x, weight("c2_w", [width, width, 3]), zeros("c2_b", [width])], "c2",
             pads=[1, 1], kernel_shape=[3], strides=[2])
    x = gelu(x, "c2_g")
    x = node("Transpose", [x], "seq", perm=[0, 2, 1])
    for b in range(blocks):
        p = f"b{b}"
        h = layer_norm(x, f"{p}_ln1")
        q, k, v = (node("Transpose", [node("Reshape", [linear(h, f"{p}_{n}", width, width),
                                                        "split"], f"{p}_{n}_r")],
                        f"{p}_{n}_t", perm=[0, 2, 1, 3]) for n in "qkv")
        kt = node("Transpose", [k], f"{p}_kt", perm=[0, 1, 3, 2])
        att = node("Mul", [node("MatMul", [q, kt], f"{p}_qk"), "att_scale"], f"{p}_qks")
        att = node("Softmax", [att], f"{p}_sm", axis=-1)
        ctx = node("Transpose", [node("MatMul", [att, v], f"{p}_ctx")], f"{p}_ctx_t",
                   perm=[0, 2, 1, 3])
        ctx = node("Reshape", [ctx, "merge"], f"{p}_ctx_m")
        x = node("Add", [x, linear(ctx, f"{p}_o", width, width)], f"{p}_r1")
        h = layer_norm(x, f"{p}_ln2")
        h = gelu(linear(h, f"{p}_f1", width, ff), f"{p}_f1_g")
        x = node("Add", [x, linear(h, f"{p}_f2", ff, width)], f"{p}_r2")
    x = layer_norm(x, "ln_out")
    node("LogSoftmax", [linear(x, "head", width, 29)], "log_probs", axis=-1)
    graph = helper.make_graph(
        nodes, "base_ctc",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, [1, 80, "F"])],
        [helper.make_tensor_value_info("log_probs", TensorProto.FLOAT, [1, "T", 29])], inits)
    save(graph, path)


def main(argv):
    kind = argv[1]
    if kind == "ctc":
        ctc(argv[2], argv[3] if len(argv) > 3 else "ok")
    elif kind == "whisper":
        with open(argv[3], encoding="utf-8") as f:
            whisper(argv[2], json.load(f))
    elif kind == "convinteger":
        convinteger(argv[2])
    elif kind == "base":
        base(argv[2])
    else:
        raise SystemExit(f"unknown model kind {kind}")


if __name__ == "__main__":
    main(sys.argv)
