#!/usr/bin/python3
"""Writes a tiny valid ONNX model (y = Identity(x)) carrying the given custom
metadata, for the checks made before the recogniser reads a model:

  make_metadata_model.py OUT.onnx [KEY=VALUE ...]
"""
import sys
import onnx
from onnx import helper, TensorProto

x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])
y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1])
graph = helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "stand_in", [x], [y])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 7
for pair in sys.argv[2:]:
    key, value = pair.split("=", 1)
    entry = model.metadata_props.add()
    entry.key = key
    entry.value = value
onnx.checker.check_model(model)
onnx.save(model, sys.argv[1])
