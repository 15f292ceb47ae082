"""The network and frame descriptions (nn/network.toml, engine/frame.toml)
as the toolkit reads them: the shipped layout, the reader's refusals, and the
frame constants against the formulas they stand for."""
import math
import os

import numpy as np
import pytest

from calyx_train import layout
from calyx_train.blob import read_blob

desc = layout.network_desc
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_shipped_description_is_the_blob_layout():
    net = layout.NETWORK
    assert len(net.records) == 90 and net.weight_count == 2303162 and net.blob_bytes == 9213008
    recs = read_blob(os.path.join(REPO, "nn", "weights", "calyx_weights.bin"))
    assert [r.size for r in recs] == net.lengths()
    assert net.by_name["c_lin"].shape == [8, 384, 64] and net.by_name["gain_gru_w_hn"].shape == [2, 256, 256]
    # nearly all weights are the dense and recurrent matrices
    heavy = sum(r.length for r in net.records if r.kind in ("linear", "gru"))
    assert heavy / net.weight_count > 0.97
    assert [s[0] for s in net.state[:6]] == ["band_ring", "spec_ring", "df_ring", "emb_gru_state",
                                             "gain_gru_state", "df_gru_state"]
    assert all(s[2] for s in net.state[:6]) and not any(s[2] for s in net.state[6:])


BASE = """
[sizes]
units = 16
groups = 4
[[record]]
name = "a"
shape = ["units", "units/groups"]
kind = "gru_bias"
"""


@pytest.mark.parametrize("extra, words", [
    ('[[record]]\nname = "b"\nshape = ["units/3"]\nkind = "bias"\n', ["record 1 (b)", "divide"]),
    ('[[record]]\nname = "b"\nshape = ["width"]\nkind = "bias"\n', ["record 1 (b)", "unknown size 'width'"]),
    ('[[record]]\nname = "a"\nshape = [1]\nkind = "bias"\n', ["record 1 (a)", "unique"]),
    ('[[record]]\nname = "b"\nshape = [1]\nkind = "dense"\n', ["record 1 (b)", "kind"]),
    ('[[record]]\nname = "b"\nshape = [4, 1, 1, 3]\nkind = "conv"\nfan_in = 3\n'
     'conv = [4, 1, 1, 1, 8, 1, 8, 0, 1, 1, 1, 1, 1, 0]\n', ["record 1 (b)", "geometry"]),
    ('[[state]]\nname = "w"\nfloats = 4\n[[state]]\nname = "p"\nfloats = 4\npersistent = true\n',
     ["persistent"]),
    ('[[record]]\nname = "b"\nshape = ["__import__"]\nkind = "bias"\n', ["record 1 (b)"]),
])
def test_reader_refuses_a_broken_description_naming_the_place(extra, words):
    with pytest.raises(desc.DescriptionError) as e:
        desc.parse(BASE + extra, "test.toml")
    for w in words:
        assert w in str(e.value), str(e.value)


def test_sizes_flow_into_records_and_fan_in():
    net = desc.parse(BASE + '[[record]]\nname = "lin"\nshape = ["groups", "units/groups", 3]\n'
                     'kind = "linear"\n[[state]]\nname = "s"\nfloats = "ceil16(units + 1)"\n'
                     'persistent = true\n', "t")
    assert net.lengths() == [64, 48] and net.by_name["lin"].fan_in == 4
    assert net.state == [("s", 32, True, "")] and net.blob_bytes == 4 * 2 + 4 * 112


def test_frame_constants_are_the_formulas_they_stand_for():
    f32 = np.float32
    fl = {k: f32(v) for k, v in layout.FRAME["float"].items()}
    whole = layout.FRAME["whole"]
    assert whole["fft_size"] == 2 * whole["hop"] and whole["bins"] == whole["fft_size"] // 2 + 1
    assert fl["window_offset"] == f32(math.pi / 1922) and fl["window_step"] == f32(math.pi / 961)
    i = np.arange(whole["fft_size"])
    w = np.sin((i * np.float64(fl["window_step"]) + np.float64(fl["window_offset"])).astype(f32))
    assert fl["analysis_scale"] == f32(1.0 / w.astype(np.float64).sum())
    assert abs(fl["synthesis_scale"] - 1.0 / (whole["fft_size"] * float(fl["analysis_scale"]))) < 1e-7
    assert fl["norm_keep"] + fl["norm_take"] == f32(1.0)
    edges = layout.FRAME["table"]["band_edges"]
    assert len(edges) == layout.SIZES["bands"] + 1 and edges[0] == 0 and edges[-1] == whole["bins"]
    assert all(b - a >= 2 for a, b in zip(edges, edges[1:]))
