"""Trainer: `python3 -m calyx_train.train --minutes N [options]`.

Runs for a fixed wall-clock budget, logs progress to <run>/train.log, validates
on held-out speakers and noise, keeps <run>/latest.pt and <run>/best.pt and
exports the best weights as <run>/best.bin in the engine's blob format.
Resume with --resume <checkpoint.pt | weights.bin>.
"""
import argparse
import ctypes.util
import math
import os
import sys
import time

# OpenBLAS's own worker threads wait by spinning on sched_yield and fought
# PyTorch's threads for the 2 cores (17 % system time); with single-threaded
# BLAS training ran about 5 % faster here. Set before numpy or torch load it.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

ALLOCATOR_VAR = "CALYX_TRAIN_ALLOCATOR"


def allocator_environment(environ, tcmalloc):
    """The environment to re-run the trainer in with tcmalloc preloaded, or None
    to stay. glibc serves every block over 32 MB with a fresh mmap, so each
    step's large activations (batch 8 x 3 s) were page-faulted in and zeroed
    again: 2.7 s per step against 1.3 s with tcmalloc, which keeps them.
    `CALYX_TRAIN_ALLOCATOR=system` keeps glibc's allocator."""
    if environ.get(ALLOCATOR_VAR) or not tcmalloc or "tcmalloc" in environ.get("LD_PRELOAD", ""):
        return None
    env = dict(environ)
    env["LD_PRELOAD"] = " ".join(filter(None, [tcmalloc, environ.get("LD_PRELOAD", "")]))
    env[ALLOCATOR_VAR] = "tcmalloc"
    return env


if __name__ == "__main__":
    _env = allocator_environment(os.environ, ctypes.util.find_library("tcmalloc_minimal"))
    if _env is not None:
        os.execve(sys.executable, [sys.executable, "-m", "calyx_train.train"] + sys.argv[1:], _env)

import numpy as np  # noqa: E402
import torch  # noqa: E402

from .blob import export_records, import_records, read_blob, recalibrate_batch_norm, write_blob
from .chain import HOP, Chain
from .corpus import Corpus
from .loss import total_loss
from .mixer import BABBLE_SHARE, Mixer
from .model import Network
from .validation import HERE, evaluate, format_eval, score, validation_set

# The training recipe. The shipped weights (runs 26 to 28; train/RUNS.md) had
# the first five entries as they stand and no rooms, speech at -40 .. -15 dBFS
# and no residual term; the last three are the third round's (run 31 on).
# Options that only replayed older runs' data streams were retired: check out
# the commit a run in train/RUNS.md names to replay it exactly.
RECIPE = {
    "w_sisdr": 0.2,       # weight of the SI-SDR term of the loss, per dB
    "snr_focus": 0.5,     # share of mixtures drawn at -2 .. 8 dB instead of -5 .. 20 dB
    "noise_vary": 0.5,    # chance of each random variation of the noise (augment.py)
    "speech_vary": 0.7,   # chance that the talker plays 0.85 .. 1.15 times as fast
    "babble": BABBLE_SHARE,  # share of mixtures whose noise is babble of other talkers
    "rooms": 0.3,         # share of talkers put in a simulated room (rooms.py)
    "levels": (-45.0, -10.0),  # speech level range, dBFS
    "w_residual": 50.0,   # weight of the residual term of the loss (noise left in); 1 in runs 31-32, 20 in run 33
}


class Batches(torch.utils.data.IterableDataset):
    """Endless training batches, step `start_step` onwards; each step's
    mixtures follow from (seed, step) alone, so a resumed run continues the
    stream it left."""

    def __init__(self, cache, batch, seconds, seed, start_step, recipe=None):
        self.cache, self.batch, self.seed, self.start = cache, batch, seed, start_step
        self.recipe = dict(RECIPE if recipe is None else recipe)
        self.length = int(round(seconds * 48000 / HOP)) * HOP

    def __iter__(self):
        r = self.recipe
        mixer = Mixer(Corpus(self.cache), "train", self.length, snr_focus=r["snr_focus"],
                      noise_vary=r["noise_vary"], babble=r["babble"], speech_vary=r["speech_vary"],
                      rooms=r.get("rooms", 0.0), levels=r.get("levels", (-40.0, -15.0)))
        step = self.start
        while True:
            rng = np.random.default_rng([self.seed, step])
            pairs = [mixer.draw(rng) for _ in range(self.batch)]
            yield (torch.from_numpy(np.stack([p[0] for p in pairs])),
                   torch.from_numpy(np.stack([p[1] for p in pairs])))
            step += 1


def lr_at(frac, step, base, warmup):
    """Linear warm-up over this run's first steps, then cosine decay over its
    time budget down to 5 %. `step` counts from the start of this run, so a
    resumed run warms up again instead of jumping to the full rate."""
    w = min(1.0, (step + 1) / warmup)
    return base * w * (0.05 + 0.95 * 0.5 * (1.0 + math.cos(math.pi * min(frac, 1.0))))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--minutes", type=float, required=True, help="wall-clock training budget")
    ap.add_argument("--run", default=os.path.join(HERE, "runs", "main"), help="run folder")
    ap.add_argument("--cache", default=os.path.join(HERE, "cache"))
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=3.0, help="length of each training mixture")
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--warmup", type=int, default=50)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--snapshots", action="store_true",
                    help="keep the weights of every validation as snap_<step>.pt (see calyx_train.average)")
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--device", default="cpu")
    ap.add_argument("--resume", help="checkpoint (.pt) or weight blob (.bin) to start from")
    ap.add_argument("--validate-every", type=float, default=12.0, help="minutes between validations")
    a = ap.parse_args(argv)

    missing = [f for f in ("speech.i16", "speech.json", "noise.i16", "noise.json")
               if not os.path.isfile(os.path.join(a.cache, f))]
    if missing:
        ap.error(f"no training cache in {a.cache} (missing {', '.join(missing)}): "
                 "build it first with `python3 -m calyx_train.corpus`")
    if a.resume and not os.path.isfile(a.resume):
        ap.error(f"--resume: no such file {a.resume}")
    torch.manual_seed(a.seed)
    torch.set_num_threads(a.threads)
    os.makedirs(a.run, exist_ok=True)
    log = open(os.path.join(a.run, "train.log"), "a")

    def say(msg):
        line = time.strftime("%H:%M:%S ") + msg
        print(line, flush=True)
        log.write(line + "\n")
        log.flush()

    dev = torch.device(a.device)
    net = Network().to(dev)
    chain = Chain().to(dev)
    opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=1e-4)
    step, best, trained_minutes = 0, -1e9, 0.0
    if a.resume:
        if a.resume.endswith(".bin"):
            import_records(net, read_blob(a.resume))
            say(f"weights from blob {a.resume}")
        else:
            ck = torch.load(a.resume, map_location=dev)
            net.load_state_dict(ck["net"])
            opt.load_state_dict(ck["opt"])
            step, best = ck["step"], ck.get("best", best)
            trained_minutes = ck.get("trained_minutes", 0.0)
            say(f"resumed {a.resume} at step {step} ({trained_minutes:.1f} min trained)")

    recipe = ", ".join(f"{k} {v}" for k, v in RECIPE.items())
    allocator = "tcmalloc" if "tcmalloc" in os.environ.get("LD_PRELOAD", "") else "system"
    say(f"run {a.run}: {a.minutes} min, batch {a.batch} x {a.seconds} s, lr {a.lr}, seed {a.seed}, "
        f"threads {a.threads}, device {a.device}, {recipe}, allocator {allocator}")
    items = validation_set(a.cache)
    if a.resume and a.resume.endswith(".bin"):
        # A blob holds folded normalisation only: measure the statistics that the
        # folded factors imply on training batches, so the first steps in training
        # mode start from the blob's behaviour instead of a sudden drop, and let
        # best.bin be written only when it beats the blob.
        cal = iter(Batches(a.cache, a.batch, a.seconds, a.seed + 7919, 0))

        def forwards():
            for _ in range(16):
                chain(net, next(cal)[0].to(dev))

        recalibrate_batch_norm(net, forwards)
        best = score(evaluate(net, chain, items))
        say(f"normalisation recalibrated on 16 batches; blob scores {best:.2f}")
    loader = torch.utils.data.DataLoader(Batches(a.cache, a.batch, a.seconds, a.seed, step),
                                         batch_size=None, num_workers=1, prefetch_factor=4)

    def save(path, extra=None):
        ck = {"net": net.state_dict(), "opt": opt.state_dict(), "step": step, "best": best,
              "trained_minutes": trained_minutes + (time.time() - t_start) / 60.0}
        ck.update(extra or {})
        torch.save(ck, path + ".tmp")
        os.replace(path + ".tmp", path)

    def validate():
        nonlocal best
        summ = evaluate(net, chain, items)
        sc = score(summ)
        say(f"validation step {step}: score {sc:.2f} | {format_eval(summ)}")
        save(os.path.join(a.run, "latest.pt"))
        if a.snapshots:
            torch.save({"net": net.state_dict(), "step": step, "score": sc},
                       os.path.join(a.run, f"snap_{step:06d}.pt"))
        if sc > best:
            best = sc
            save(os.path.join(a.run, "best.pt"))
            write_blob(os.path.join(a.run, "best.bin"), export_records(net))
            say(f"new best {sc:.2f}: exported best.bin")

    t_start = time.time()
    budget = a.minutes * 60.0
    last_val = t_start
    first_step = step
    audio, t_win, acc = 0.0, time.time(), {}
    for noisy, clean in loader:
        elapsed = time.time() - t_start
        if elapsed >= budget:
            break
        for g in opt.param_groups:
            g["lr"] = lr_at(elapsed / budget, step - first_step, a.lr, a.warmup)
        noisy, clean = noisy.to(dev), clean.to(dev)
        y, enh, _ = chain(net, noisy)
        with torch.no_grad():
            clean_spec = chain.analyse(clean)
        loss, parts = total_loss(y, enh, clean, clean_spec, RECIPE["w_sisdr"], RECIPE["w_residual"])
        opt.zero_grad(set_to_none=True)
        loss.backward()
        gn = torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        if not torch.isfinite(gn):
            say(f"step {step}: non-finite gradient, batch skipped")
            continue
        opt.step()
        step += 1
        audio += noisy.numel() / 48000.0
        for k, v in dict(parts, loss=float(loss)).items():
            acc[k] = acc.get(k, 0.0) + v
        acc["n"] = acc.get("n", 0) + 1
        if step % 5 == 0:
            dt = time.time() - t_win
            n = acc.pop("n")
            sdr = f" sisdr {acc['sisdr'] / n:.2f}" if "sisdr" in acc else ""
            sdr += f" res {acc['res'] / n:.5f}" if "res" in acc else ""
            say(f"step {step} loss {acc['loss'] / n:.4f} (mag {acc['mag'] / n:.5f} cplx {acc['cplx'] / n:.5f} "
                f"mr {acc['mr'] / n:.4f}{sdr}) lr {opt.param_groups[0]['lr']:.2e} "
                f"{audio / dt:.1f} s audio/s, {elapsed / 60:.1f}/{a.minutes:.0f} min")
            audio, t_win, acc = 0.0, time.time(), {}
        if time.time() - last_val >= a.validate_every * 60.0:
            validate()
            last_val = time.time()
    validate()
    say(f"done: {step} steps, best score {best:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
