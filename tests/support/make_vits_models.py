#!/usr/bin/python3
"""Writes small ONNX models shaped like a VITS voice (the inputs "input",
"input_lengths", "scales" and optionally "sid"; the output "output") whose
samples follow a known formula, plus broken variants:

  make_vits_models.py FOLDER

  ramp4.onnx       output[0,0,j*4+k] = ids[j]*k/8 + bias        (3 inputs)
  ramp4_sid.onnx   the same with a speaker input                (4 inputs)
  ramp4096.onnx    4096 samples per id (long outputs)           (3 inputs)
  wrong_input.onnx a voice whose first input is named "x"
  int_output.onnx  a voice whose output is int64
  quiet4.onnx      (ids[j]*k/1024 + bias) / 64: samples within [-1, 1]
  quiet4096.onnx   the same with 4096 samples per id

bias = scales[0] + 2*scales[1] + 4*scales[2] + input_lengths/16 (+ sid/4).
With dyadic test values every step is exact in 32-bit floats.
"""
import sys
import numpy as np
import onnx
from onnx import helper, TensorProto, numpy_helper


def ramp_model(frame, with_sid, first_input="input", output_type=TensorProto.FLOAT, step=8, divisor=1):
    inputs = [
        helper.make_tensor_value_info(first_input, TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
        helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3]),
    ]
    if with_sid:
        inputs.append(helper.make_tensor_value_info("sid", TensorProto.INT64, [1]))
    weights = numpy_helper.from_array((np.arange(frame, dtype=np.float32) / step).astype(np.float32), "w")
    mix = numpy_helper.from_array(np.array([1, 2, 4], dtype=np.float32), "mix")
    sixteenth = numpy_helper.from_array(np.array([1 / 16], dtype=np.float32), "sixteenth")
    quarter = numpy_helper.from_array(np.array([1 / 4], dtype=np.float32), "quarter")
    divisor = numpy_helper.from_array(np.array([1 / divisor], dtype=np.float32), "divisor")
    flat = numpy_helper.from_array(np.array([1, 1, -1], dtype=np.int64), "flat")
    column = numpy_helper.from_array(np.array([1, -1, 1], dtype=np.int64), "column")
    nodes = [
        helper.make_node("Cast", [first_input], ["idsf"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["idsf", "column"], ["idcol"]),
        helper.make_node("Mul", ["idcol", "w"], ["frames"]),
        helper.make_node("Mul", ["scales", "mix"], ["mixed"]),
        helper.make_node("ReduceSum", ["mixed"], ["scale_sum"], keepdims=1),
        helper.make_node("Cast", ["input_lengths"], ["lenf"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["lenf", "sixteenth"], ["len_part"]),
        helper.make_node("Add", ["scale_sum", "len_part"], ["bias0"]),
    ]
    bias = "bias0"
    if with_sid:
        nodes += [
            helper.make_node("Cast", ["sid"], ["sidf"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["sidf", "quarter"], ["sid_part"]),
            helper.make_node("Add", ["bias0", "sid_part"], ["bias1"]),
        ]
        bias = "bias1"
    nodes.append(helper.make_node("Add", ["frames", bias], ["loud"]))
    nodes.append(helper.make_node("Mul", ["loud", "divisor"], ["samples"]))
    if output_type == TensorProto.FLOAT:
        nodes.append(helper.make_node("Reshape", ["samples", "flat"], ["output"]))
    else:
        nodes.append(helper.make_node("Reshape", ["samples", "flat"], ["shaped"]))
        nodes.append(helper.make_node("Cast", ["shaped"], ["output"], to=output_type))
    outputs = [helper.make_tensor_value_info("output", output_type, [1, 1, "t"])]
    graph = helper.make_graph(nodes, "ramp", inputs, outputs,
                              [weights, mix, sixteenth, quarter, divisor, flat, column])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def main():
    folder = sys.argv[1]
    onnx.save(ramp_model(4, False), f"{folder}/ramp4.onnx")
    onnx.save(ramp_model(4, True), f"{folder}/ramp4_sid.onnx")
    onnx.save(ramp_model(4096, False), f"{folder}/ramp4096.onnx")
    onnx.save(ramp_model(4, False, first_input="x"), f"{folder}/wrong_input.onnx")
    onnx.save(ramp_model(4, False, output_type=TensorProto.INT64), f"{folder}/int_output.onnx")
    onnx.save(ramp_model(4, False, step=1024, divisor=64), f"{folder}/quiet4.onnx")
    onnx.save(ramp_model(4096, False, step=1024 * 4096, divisor=64), f"{folder}/quiet4096.onnx")


if __name__ == "__main__":
    main()
