"""The toolkit's validation: a fixed set of held-out mixtures (validation
speakers and noise files only) and the SI-SDR of the network's chain on it,
as the trainer checks its progress and `calyx_train.evaluate` reports it."""
import math
import os

import numpy as np
import torch

from .chain import HOP
from .corpus import Corpus
from .loss import aligned_si_sdr, si_sdr
from .mixer import Mixer

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VALID_SNRS = (-5, 0, 5, 10, 15, 20)


def validation_set(cache, per_snr=4, seconds=4.0, seed=20240601, descriptions=None):
    """Fixed held-out mixtures: per_snr at each SNR, plus clean inputs (snr None).
    A list given as descriptions receives what each mixture holds (Mixer.last_mix)."""
    length = int(round(seconds * 48000 / HOP)) * HOP
    mixer = Mixer(Corpus(cache), "valid", length)
    rng = np.random.default_rng(seed)
    items = []
    for snr in list(VALID_SNRS) + [None]:
        for _ in range(per_snr if snr is not None else max(2, per_snr // 2)):
            noisy, clean = mixer.draw(rng, snr_db=snr if snr is not None else math.inf,
                                      reverb=snr is not None)
            items.append((snr, noisy, clean))
            if descriptions is not None:
                descriptions.append(mixer.last_mix)
    return items


@torch.no_grad()
def evaluate(net, chain, items, batch=8):
    """Mean SI-SDR of input and output per SNR (output aligned for the chain delay)."""
    was = net.training
    net.eval()
    res = {}
    for i in range(0, len(items), batch):
        chunk = items[i:i + batch]
        x = torch.from_numpy(np.stack([c[1] for c in chunk]))
        ref = torch.from_numpy(np.stack([c[2] for c in chunk]))
        y, _, _ = chain(net, x)
        skip = 4800  # the first 100 ms: normalisation means still settling
        out = aligned_si_sdr(y, ref, skip)
        inp = si_sdr(x[:, skip:], ref[:, skip:])
        for (snr, _, _), a, b in zip(chunk, inp.tolist(), out.tolist()):
            res.setdefault(snr, []).append((a, b))
    net.train(was)
    summary = {}
    for snr, v in res.items():
        a = np.array(v)
        summary[snr] = (float(a[:, 0].mean()), float(a[:, 1].mean()))
    return summary


def format_eval(summary):
    parts = []
    for snr in list(VALID_SNRS) + [None]:
        if snr in summary:
            i, o = summary[snr]
            name = "clean" if snr is None else f"{snr:+d}dB"
            parts.append(f"{name}: {i:.1f}->{o:.1f}")
    return " | ".join(parts)


def score(summary):
    """Mean SI-SDR improvement over the noisy SNRs; clean input counts by its output."""
    imp = [summary[s][1] - summary[s][0] for s in VALID_SNRS if s in summary]
    clean = summary.get(None, (0.0, 30.0))[1]
    return float(np.mean(imp)) + 0.1 * min(clean, 30.0)
