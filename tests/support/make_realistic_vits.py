#!/usr/bin/python3
"""Writes a voice model shaped and sized like a medium VITS voice's decoder
(phoneme embedding, token upsampling, transposed-convolution upsampler with
hop 256, 2048 samples per id) with fixed random weights, for benchmarks:

  make_realistic_vits.py OUTPUT.onnx
"""
import sys
import numpy as np
import onnx
from onnx import helper, TensorProto, numpy_helper

rng = np.random.default_rng(7)
inits = []
nodes = []


def weight(name, shape, fan_in):
    inits.append(numpy_helper.from_array((rng.standard_normal(shape) / np.sqrt(fan_in)).astype(np.float32), name))
    return name


def const(name, array):
    inits.append(numpy_helper.from_array(array, name))
    return name


def conv(x, cin, cout, k, name):
    w = weight(name + "_w", (cout, cin, k), cin * k)
    b = const(name + "_b", np.zeros(cout, dtype=np.float32))
    nodes.append(helper.make_node("Conv", [x, w, b], [name], pads=[k // 2, k // 2], kernel_shape=[k]))
    return name


def up(x, cin, cout, k, stride, name):
    w = weight(name + "_w", (cin, cout, k), cin * k // stride)
    b = const(name + "_b", np.zeros(cout, dtype=np.float32))
    nodes.append(helper.make_node("ConvTranspose", [x, w, b], [name], strides=[stride],
                                  pads=[(k - stride) // 2, (k - stride) // 2], kernel_shape=[k]))
    return name


def lrelu(x):
    nodes.append(helper.make_node("LeakyRelu", [x], [x + "_a"], alpha=0.1))
    return x + "_a"


def main():
    emb = weight("embedding", (256, 192), 1)
    nodes.append(helper.make_node("Gather", [emb, "input"], ["e"]))               # [1, n, 192]
    nodes.append(helper.make_node("Transpose", ["e"], ["et"], perm=[0, 2, 1]))    # [1, 192, n]
    nodes.append(helper.make_node("Unsqueeze", ["et", const("ax3", np.array([3], dtype=np.int64))], ["eu"]))
    shape = const("rep", np.array([1, 192, 1, 8], dtype=np.int64))
    nodes.append(helper.make_node("Shape", ["eu"], ["eshape"]))
    nodes.append(helper.make_node("Max", ["eshape", shape], ["target"]))
    nodes.append(helper.make_node("Expand", ["eu", "target"], ["ex"]))            # [1, 192, n, 8]
    nodes.append(helper.make_node("Reshape", ["ex", const("fl", np.array([1, 192, -1], dtype=np.int64))], ["frames"]))
    x = lrelu(conv("frames", 192, 256, 7, "pre"))
    for i in range(3):
        x = lrelu(conv(x, 256, 256, 3, f"enc{i}"))
    x = lrelu(up(x, 256, 128, 16, 8, "up0"))
    x = lrelu(conv(x, 128, 128, 3, "res0"))
    x = lrelu(up(x, 128, 64, 16, 8, "up1"))
    x = lrelu(conv(x, 64, 64, 3, "res1"))
    x = lrelu(up(x, 64, 32, 4, 2, "up2"))
    x = lrelu(up(x, 32, 32, 4, 2, "up3"))
    x = conv(x, 32, 1, 7, "post")
    nodes.append(helper.make_node("Tanh", [x], ["wave"]))
    # The lengths and scales take part, as in a real voice.
    nodes.append(helper.make_node("ReduceSum", ["scales"], ["ss"], keepdims=1))
    nodes.append(helper.make_node("Cast", ["input_lengths"], ["lf"], to=TensorProto.FLOAT))
    nodes.append(helper.make_node("Add", ["ss", "lf"], ["side"]))
    nodes.append(helper.make_node("Mul", ["side", const("zero", np.array([0], dtype=np.float32))], ["nothing"]))
    nodes.append(helper.make_node("Add", ["wave", "nothing"], ["output"]))
    graph = helper.make_graph(
        nodes, "realistic",
        [helper.make_tensor_value_info("input", TensorProto.INT64, [1, "n"]),
         helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
         helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "t"])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, sys.argv[1])


if __name__ == "__main__":
    main()
