#!/usr/bin/python3
"""Independent numpy computations of the log-mel front end and the CTC subsequence
scorer, for the tests and the benchmark.

  reference.py logmel IN.f32 OUT.f64          features, 80 x F band-major, float64
  reference.py scorer ROWS.f32 CASES.json OUT.json
      CASES: {"t": T, "targets": [[ids...], ...]} -> [[score, first, last], ...]
  reference.py bench                          timings in milliseconds, as JSON
"""
import json
import sys
import time

import numpy as np

SR = 16000
N_FFT = 400
HOP = 160
N_MELS = 80


def slaney_hz_to_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(hz >= min_log_hz, min_log_mel + np.log(np.maximum(hz, 1e-300) / min_log_hz) / logstep,
                    hz / f_sp)


def slaney_mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    f_sp = 200.0 / 3
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(mel >= min_log_mel, min_log_hz * np.exp(logstep * (mel - min_log_mel)),
                    f_sp * mel)


def mel_filters():
    freqs = np.linspace(0, SR / 2, N_FFT // 2 + 1)
    mels = np.linspace(0.0, slaney_hz_to_mel(SR / 2), N_MELS + 2)
    hz = slaney_mel_to_hz(mels)
    fdiff = np.diff(hz)
    ramps = hz[:, None] - freqs[None, :]
    lower = -ramps[:-2] / fdiff[:-1, None]
    upper = ramps[2:] / fdiff[1:, None]
    weights = np.maximum(0, np.minimum(lower, upper))
    return weights * (2.0 / (hz[2:N_MELS + 2] - hz[:N_MELS]))[:, None]


FILTERS = mel_filters()
WINDOW = 0.5 * (1 - np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT))


def logmel(samples):
    x = np.asarray(samples, dtype=np.float64)
    if x.size >= N_FFT // 2 + 1:
        padded = np.pad(x, N_FFT // 2, mode="reflect")
    else:  # reflection clamped into the signal for very short inputs
        idx = np.arange(-N_FFT // 2, x.size + N_FFT // 2)
        # Each side reflects once: x(200)...x(1) before, x(n-2)...x(n-201) after.
        idx = np.where(idx < 0, -idx, np.where(idx >= x.size, 2 * (x.size - 1) - idx, idx))
        padded = x[np.clip(idx, 0, x.size - 1)]
    frames = max(1, x.size // HOP)
    starts = np.arange(frames) * HOP
    stack = padded[starts[:, None] + np.arange(N_FFT)[None, :]] * WINDOW
    power = np.abs(np.fft.rfft(stack, axis=1)) ** 2
    mel = FILTERS @ power.T
    logs = np.log10(np.maximum(mel, 1e-10))
    logs = np.maximum(logs, logs.max() - 8.0)
    return (logs + 4.0) / 4.0


def scorer(rows, t, target):
    """The scorer in float32 arithmetic, one row at a time, states vectorised."""
    f32 = np.float32
    none = f32(-1e9)
    L = len(target)
    if t == 0 or L == 0:
        return (float(none), 0, 0)
    rows = np.asarray(rows, dtype=np.float32).reshape(-1, 29)[:t]
    ext = np.zeros(2 * L + 1, dtype=np.int64)
    ext[1::2] = target
    prev2 = np.concatenate(([-1, -1], ext[:-2]))
    can_skip = (ext != 0) & (ext != prev2)
    can_skip[:2] = False
    a = np.full(2 * L + 1, none, dtype=np.float32)
    a_start = np.zeros(2 * L + 1, dtype=np.int64)
    a[0] = f32(0)
    a[1] = rows[0, target[0]] - rows[0].max()
    min_len = int(np.floor(f32(1.2) * f32(L)))
    max_len = 25 * L
    best = (none, 0, 0)
    for r in range(1, t):
        c = rows[r] - rows[r].max()
        stay, stay_start = a[1:].copy(), a_start[1:].copy()
        adv = a[:-1]
        take = adv > stay
        val = np.where(take, adv, stay)
        start = np.where(take, a_start[:-1], stay_start)
        if take[0]:
            start[0] = r
        sk = np.concatenate(([none], a[:-2]))
        sk_start = np.concatenate(([0], a_start[:-2]))
        take2 = can_skip[1:] & (sk > val)
        val = np.where(take2, sk, val)
        start = np.where(take2, sk_start, start)
        b = np.empty_like(a)
        b_start = np.empty_like(a_start)
        b[0], b_start[0] = f32(0), r
        b[1:] = val + c[ext[1:]]
        b_start[1:] = start
        for q in (2 * L - 1, 2 * L):
            length = r + 1 - b_start[q]
            if min_len <= length <= max_len:
                cand = f32(b[q] / f32(L))
                if cand > best[0]:
                    best = (cand, int(b_start[q]), r)
        a, a_start = b, b_start
    return (float(best[0]), best[1], best[2])


def bench():
    rng = np.random.default_rng(1)
    audio = (rng.normal(0, 0.1, SR * 30)).astype(np.float32)
    t0 = time.perf_counter()
    reps = 3
    for _ in range(reps):
        logmel(audio)
    mel_ms = (time.perf_counter() - t0) * 1000 / reps
    rows = rng.normal(0, 1, (500, 29)).astype(np.float32)
    target = list(rng.integers(2, 28, 20))
    t0 = time.perf_counter()
    scorer(rows, 500, target)
    scorer_ms = (time.perf_counter() - t0) * 1000
    print(json.dumps({"logmel_30s_ms": mel_ms, "scorer_500_ms": scorer_ms}))


def main(argv):
    if argv[1] == "logmel":
        x = np.fromfile(argv[2], dtype=np.float32)
        logmel(x).astype(np.float64).tofile(argv[3])
    elif argv[1] == "scorer":
        rows = np.fromfile(argv[2], dtype=np.float32)
        with open(argv[3], encoding="utf-8") as f:
            cases = json.load(f)
        out = [scorer(rows, cases["t"], tgt) for tgt in cases["targets"]]
        with open(argv[4], "w", encoding="utf-8") as f:
            json.dump(out, f)
    elif argv[1] == "bench":
        bench()
    else:
        raise SystemExit("unknown command")


if __name__ == "__main__":
    main(sys.argv)
