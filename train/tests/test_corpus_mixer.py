"""The corpus cache and its split, the extra noise packages and the mixer:
every mixture comes from the part of the corpus it should."""
import math
import os
import pathlib
import tempfile

import numpy as np

from calyx_train.corpus import RATE


def test_extra_noise_is_used_for_training_only():
    with tempfile.TemporaryDirectory() as tmp:
        check_extra_noise_split(pathlib.Path(tmp))


def write_tiny_corpus(tmp_path, layout, seed):
    """Three 0.1 s white-noise files at 16 kHz in each tmp_path/kind/folder."""
    import soundfile as sf
    rng = np.random.default_rng(seed)
    for kind, folders in layout:
        for folder in folders:
            (tmp_path / kind / folder).mkdir(parents=True)
            for k in range(3):
                sf.write(str(tmp_path / kind / folder / f"{k}.wav"),
                         0.1 * rng.standard_normal(1600), 16000)


def check_extra_noise_split(tmp_path):
    from calyx_train.corpus import TRAIN_ONLY, Corpus, prepare_cache, scan_dir, scan_dirs
    write_tiny_corpus(tmp_path, (("speech", ("spk_a", "spk_b")), ("noise", ("rain", "hum")),
                                 ("extra", ("crowd",))), 6)
    rows = scan_dirs(str(tmp_path / "speech"), str(tmp_path / "noise"))
    plain = tmp_path / "plain"
    prepare_cache(rows, "/", str(plain))
    rows += scan_dir("noise", str(tmp_path / "extra"), TRAIN_ONLY)
    extended = tmp_path / "extended"
    prepare_cache(rows, "/", str(extended))
    a, b = Corpus(str(plain)), Corpus(str(extended))
    paths = {part: [e["path"] for e in b.split[part][1]] for part in ("train", "valid")}
    # each three-file category gives one file to validation; extra ones give none
    assert paths["valid"] == [e["path"] for e in a.split["valid"][1]] and len(paths["valid"]) == 2
    extra = [p for p in paths["train"] if "/extra/" in p]
    assert len(extra) == 3 and not any("/extra/" in p for p in paths["valid"])
    assert {e["group"] for e in b.split["train"][1]} == {"rain", "hum", TRAIN_ONLY + "crowd"}
    # resampled to 48 kHz on the way into the cache
    assert all(e["length"] == 4800 for e in b.index["noise"])


def test_joined_clips_cross_fade_and_typing_has_pauses():
    from calyx_train.extra_noise import FADE, join, typing
    a, b = np.ones(1000, np.float32), -np.ones(1000, np.float32)
    j = join([a, b])
    assert len(j) == 2000 - FADE and j[0] == 1.0 and j[-1] == -1.0
    assert np.all(np.diff(j[1000 - FADE:1000]) < 0)  # a ramp, not a step
    click = np.hanning(480).astype(np.float32)
    keys = [("1e-0", click), ("1e-1", 0.5 * click), ("2f-0", click)]
    x = typing(np.random.default_rng(7), keys, 10.0)
    assert x.shape == (10 * RATE,) and np.isfinite(x).all()
    active = np.abs(x) > 1e-3
    # key sounds fill some of the time but not all of it
    assert 0.02 < active.mean() < 0.6


def test_package_files_are_picked_once_and_excerpts_are_seeded():
    with tempfile.TemporaryDirectory() as tmp:
        check_pick_files(pathlib.Path(tmp))
    from calyx_train.extra_noise import excerpts
    long, short = np.arange(5 * RATE, dtype=np.float32), np.ones(RATE, np.float32)
    a = excerpts([long, short], 2.0, 3)
    assert [len(x) for x in a] == [2 * RATE, RATE]
    # a contiguous piece of the clip, the same for the same seed
    start = int(a[0][0])
    assert np.array_equal(a[0], long[start:start + 2 * RATE])
    assert np.array_equal(excerpts([long], 2.0, 3)[0], a[0])
    assert not np.array_equal(excerpts([long], 2.0, 4)[0], a[0])


def check_pick_files(root):
    import soundfile as sf
    from calyx_train.extra_noise import pick_files
    tone = 0.1 * np.sin(np.arange(RATE) * 0.05)
    (root / "a").mkdir()
    (root / "b").mkdir()
    sf.write(str(root / "a" / "day.wav"), tone, RATE)
    sf.write(str(root / "b" / "day.wav"), tone, RATE)  # the same loop under another map
    sf.write(str(root / "b" / "night.wav"), -tone, RATE)
    sf.write(str(root / "a" / "crash1.wav"), tone[::-1], RATE)  # a one-off event
    (root / "a" / "locked.wav").write_bytes(b"not audio")
    seen = set()
    picks = [("ambience", "*/*.wav")]
    got = pick_files(str(root), "megaglest-data", picks, seen)
    assert [os.path.relpath(p, root) for _, p in got] == ["a/day.wav", "b/night.wav"]
    # packages outside the deduplicated set keep every copy, as they always did
    got = pick_files(str(root), "lincity-ng-data", picks, set())
    assert [os.path.relpath(p, root) for _, p in got] == ["a/day.wav", "b/day.wav", "b/night.wav"]


def test_each_mixture_names_what_it_holds():
    with tempfile.TemporaryDirectory() as tmp:
        check_mixture_descriptions(pathlib.Path(tmp))


def check_mixture_descriptions(tmp_path):
    from calyx_train.corpus import Corpus, prepare_cache, scan_dirs
    from calyx_train.mixer import Mixer
    write_tiny_corpus(tmp_path, (("speech", ("spk_a", "spk_b")), ("noise", ("rain", "hum"))), 8)
    prepare_cache(scan_dirs(str(tmp_path / "speech"), str(tmp_path / "noise")), "/",
                  str(tmp_path / "cache"))
    corpus = Corpus(str(tmp_path / "cache"))
    mixer = Mixer(corpus, "train", 4800)
    groups = {e["group"] for e in corpus.split["train"][0]}
    noises = {e["path"] for e in corpus.split["train"][1]}
    seen = {"babble": 0, "reverb": 0, "two noises": 0}
    draw_rng = np.random.default_rng(9)
    for _ in range(60):
        mixer.draw(draw_rng, snr_db=0.0)
        parts = mixer.last_mix.split(" + ")
        assert parts[0] in groups
        recordings = [p for p in parts[1:] if p in noises]
        seen["two noises"] += len(recordings) == 2
        for p in parts[1:]:
            if p.startswith("reverb"):
                seen["reverb"] += 1
                assert 0.2 <= float(p.split()[1]) <= 0.9
            elif p == "babble":
                seen["babble"] += 1
            else:
                assert p in noises, p
        # exactly one noise source: babble, or one or two recordings
        assert ("babble" in parts) != bool(recordings)
    assert all(n > 0 for n in seen.values()), seen
    # a noise-free draw names no noise even though one was drawn and scaled away
    mixer.draw(draw_rng, snr_db=math.inf, reverb=False)
    parts = mixer.last_mix.split(" + ")
    assert parts[0] in groups and parts[1:] == ["no noise"]
    # the babble share is what --babble asks for, and 0 turns babble off
    for share, low, high in ((0.0, 0, 0), (0.6, 25, 47)):
        shared = Mixer(corpus, "train", 4800, babble=share)
        share_rng = np.random.default_rng(10)
        count = 0
        for _ in range(60):
            shared.draw(share_rng, snr_db=5.0)
            count += "babble" in shared.last_mix.split(" + ")
        assert low <= count <= high, (share, count)
    # a noise weight draws the named group's recordings more often, and the
    # default keeps the old stream draw for draw
    def rain_share(weight):
        mx = Mixer(corpus, "train", 4800, babble=0.0, noise_weight=weight)
        rng = np.random.default_rng(11)
        names = []
        for _ in range(60):
            mx.draw(rng, snr_db=5.0, reverb=False)
            names.append(mx.last_mix)
        return sum("rain" in n for n in names), names
    plain, plain_names = rain_share(None)
    assert rain_share({})[1] == plain_names
    assert rain_share({"rain": 8.0})[0] > plain + 10, plain
    def descriptions(mx):
        rng = np.random.default_rng(13)
        out = []
        for _ in range(20):
            mx.draw(rng)
            out.append(mx.last_mix)
        return out

    # --speech-vary: each talker named with its rate, the speech's band edge moved
    # by that rate; 0 draws no extra random numbers, so old runs replay as they were
    assert descriptions(Mixer(corpus, "train", 9600, speech_vary=0.0)) == \
        descriptions(Mixer(corpus, "train", 9600))
    varied = Mixer(corpus, "train", 9600, speech_vary=1.0)
    vary_rng = np.random.default_rng(12)
    rates, edges = [], []
    for _ in range(30):
        _, clean = varied.draw(vary_rng, snr_db=math.inf, reverb=False)
        named = [p for p in varied.last_mix.split(" + ") if p.startswith("speech x")]
        assert len(named) == 1, varied.last_mix
        rates.append(float(named[0][len("speech x"):]))
        # the 16 kHz recordings hold nothing above 8 kHz until played faster
        power = np.abs(np.fft.rfft(clean)) ** 2
        edges.append(np.searchsorted(np.cumsum(power) / power.sum(), 0.99) * RATE / len(clean))
    assert 0.85 <= min(rates) < 0.95 and 1.05 < max(rates) <= 1.15, rates
    assert np.corrcoef(rates, edges)[0, 1] > 0.9, (rates, edges)
    # the trainer refuses a start point that does not exist, before training
    import contextlib
    import io
    from calyx_train.train import main as train_main
    err = io.StringIO()
    try:
        with contextlib.redirect_stderr(err):
            train_main(["--minutes", "1", "--cache", str(tmp_path / "cache"), "--run", str(tmp_path / "run"),
                        "--resume", str(tmp_path / "missing.pt")])
    except SystemExit as e:
        assert e.code == 2
    else:
        raise AssertionError("a missing --resume file was accepted")
    assert "no such file" in err.getvalue() and not (tmp_path / "run").exists(), err.getvalue()


def test_second_noise_manifest_joins_the_corpus_with_its_own_split(tmp_path):
    import soundfile as sf
    from calyx_train.corpus import Corpus, prepare_cache, read_manifest
    rng = np.random.default_rng(5)
    (tmp_path / "speech").mkdir()
    (tmp_path / "noise_more" / "set").mkdir(parents=True)
    main = ["path\tkind\tsource\tnative_sr\tstored_sr\tduration_s\tspeaker_or_category\tlicence"]
    for spk in ("spk_a", "spk_b"):
        p = f"speech/{spk}.wav"
        sf.write(tmp_path / p, 0.1 * rng.standard_normal(RATE // 2), RATE)
        main.append(f"{p}\tspeech\tx\t{RATE}\t{RATE}\t0.5\t{spk}\tx")
    (tmp_path / "MANIFEST.tsv").write_text("\n".join(main) + "\n")
    more = ["path\tsource\tnative_sr\tduration_s\tcategory\tlicence"]
    for name, cat, peak in (("r1", "rain", 0.5), ("r2", "rain", 0.5), ("r3", "rain", 1.6), ("w1", "wind", 0.5)):
        p = f"noise_more/set/{name}.wav"
        x = rng.uniform(-1, 1, RATE // 2)
        sf.write(tmp_path / p, peak * x / np.abs(x).max(), RATE, subtype="FLOAT")
        more.append(f"{p}\tx\t{RATE}\t0.5\t{cat}\tx")
    (tmp_path / "noise_more" / "MANIFEST.tsv").write_text("\n".join(more) + "\n")
    rows = read_manifest(str(tmp_path))
    assert sorted(r["group"] for r in rows if r["kind"] == "noise") == \
        ["noise_more:rain"] * 3 + ["noise_more:wind"]
    prepare_cache(rows, str(tmp_path), str(tmp_path / "cache"))
    c = Corpus(str(tmp_path / "cache"))
    # a category of three or more recordings gives its last to validation
    assert [e["path"] for e in c.split["valid"][1]] == ["noise_more/set/r3.wav"]
    assert len(c.split["train"][1]) == 3
    # the recording that peaked above full scale was scaled down, not clipped
    r3 = c.clip("noise", c.split["valid"][1][0])
    assert 0.99 < float(np.abs(r3).max()) <= 1.0 and np.mean(np.abs(r3) > 0.99) < 0.01


def test_rooms_and_level_range_when_asked_and_old_streams_otherwise(tmp_path):
    from calyx_train.corpus import Corpus, prepare_cache, scan_dirs
    from calyx_train.mixer import Mixer
    write_tiny_corpus(tmp_path, (("speech", ("spk_a", "spk_b")), ("noise", ("rain", "hum"))), 8)
    prepare_cache(scan_dirs(str(tmp_path / "speech"), str(tmp_path / "noise")), "/", str(tmp_path / "cache"))
    corpus = Corpus(str(tmp_path / "cache"))

    def draws(mx, seed, n=6, **kw):
        rng = np.random.default_rng(seed)
        out = [mx.draw(rng, **kw) for _ in range(n)]
        return out, mx.last_mix
    # rooms off (the default) replays the older stream exactly
    old, _ = draws(Mixer(corpus, "train", 9600), 21)
    same, _ = draws(Mixer(corpus, "train", 9600, rooms=0.0), 21)
    assert all(np.array_equal(a[0], b[0]) for a, b in zip(old, same))
    # rooms on: the speech is reverberant, the target its early part
    roomy = Mixer(corpus, "train", 9600, rooms=1.0)
    noisy, target = roomy.draw(np.random.default_rng(22), snr_db=math.inf)
    assert "room" in roomy.last_mix and "no noise" in roomy.last_mix, roomy.last_mix
    assert not np.allclose(noisy, target) and np.isfinite(noisy).all()
    # the level range moves every mixture's level with it
    quiet = Mixer(corpus, "train", 9600, levels=(-60.0, -60.0))
    loud = Mixer(corpus, "train", 9600, levels=(-20.0, -20.0))
    q, _ = quiet.draw(np.random.default_rng(23), snr_db=math.inf, reverb=False)
    l, _ = loud.draw(np.random.default_rng(23), snr_db=math.inf, reverb=False)
    assert abs(20 * np.log10(np.abs(l).max() / np.abs(q).max()) - 40.0) < 0.1


def test_files_libsndfile_refuses_are_decoded_by_ffmpeg(tmp_path):
    import shutil
    import subprocess
    import pytest
    import soundfile as sf
    from calyx_train.corpus import load_mono
    if shutil.which("ffmpeg") is None:
        pytest.skip("no ffmpeg")
    t = np.arange(44100) / 44100
    sf.write(tmp_path / "tone.wav", 0.5 * np.sin(2 * np.pi * 1000 * t), 44100)
    # AAC in MP4: a container libsndfile does not read
    subprocess.run(["ffmpeg", "-v", "error", "-i", str(tmp_path / "tone.wav"), "-c:a", "aac",
                    str(tmp_path / "tone.m4a")], check=True)
    with pytest.raises(sf.LibsndfileError):
        sf.read(tmp_path / "tone.m4a")
    x = load_mono(str(tmp_path / "tone.m4a"))
    assert abs(len(x) - RATE) < 0.05 * RATE
    spectrum = np.abs(np.fft.rfft(x[:RATE // 2]))
    assert abs(np.argmax(spectrum) * 2 - 1000) <= 4  # 2 Hz bins over half a second
    with pytest.raises(RuntimeError):
        load_mono(str(tmp_path / "missing.ogg"))
