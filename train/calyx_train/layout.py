"""The network's layout, read from nn/network.toml (the file the engine's
C++ side is generated from), so that the toolkit's network and its blob
export always match the engine's records."""
import importlib.util
import os

_REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_spec = importlib.util.spec_from_file_location(
    "calyx_network_desc", os.path.join(_REPO, "nn", "kernels", "network_desc.py"))
network_desc = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(network_desc)

NETWORK = network_desc.load()
SIZES = NETWORK.sizes
RECORDS = NETWORK.records


def shape(name):
    """The shape of record `name`."""
    return tuple(NETWORK.by_name[name].shape)


# The frame processor's constants (engine/frame.toml): floats already
# rounded to float32, as the engine's generated header holds them.
FRAME = network_desc.load_frame()
