#!/usr/bin/python3
"""The AM3 training epoch of bench_trainer written in PyTorch, as most capture
tools train: the same network, basic loss, AdamW step, pair, window count and
batch size, on the same thread count. Prints milliseconds per epoch and
training windows per second. Run with Debian's /usr/bin/python3 (python3-torch).
"""

import argparse
import math
import statistics
import time

import numpy as np
import torch

BLOCK = 512
RATE = 44100
BATCH = 256
RECEPTIVE_FIELD = 573  # 63 + 255 + 255
NOTE_LENGTH = 22050
HARMONICS = 6
LOWEST_STRING = 82.41
CAPTURE_BLOCKS = 2474817 // BLOCK


def bench_pair(blocks):
    """The pair of bench_pair.cpp: plucked notes in, a soft clipper with a short tone filter out."""
    n = np.arange(blocks * BLOCK, dtype=np.int64)
    note = n // NOTE_LENGTH
    t = (n % NOTE_LENGTH).astype(np.float64) / RATE
    frequency = LOWEST_STRING * np.power(2.0, (note * 5 % 24).astype(np.float64) / 12.0)
    dynamics = 0.2 + 0.7 * (note * 37 % 10).astype(np.float64) / 9.0
    x = np.zeros_like(t)
    for h in range(1, HARMONICS + 1):
        x += np.exp(-3.0 * h * t) * np.sin(2.0 * math.pi * frequency * h * t) / h ** 1.5
    x *= dynamics
    d = np.tanh(3.0 * x + 0.5 * x * x)
    d1 = np.concatenate(([0.0], d[:-1]))
    d2 = np.concatenate(([0.0, 0.0], d[:-2]))
    y = 0.5 * d + 0.3 * d1 + 0.2 * d2
    return x.astype(np.float32), y.astype(np.float32)


def windows(x, y, blocks):
    """AudioDataset: window k holds input 512k - 573 .. 512k + 511 (zeros before the start)."""
    padded = np.concatenate((np.zeros(RECEPTIVE_FIELD, dtype=np.float32), x))
    inputs = torch.from_numpy(padded).unfold(0, RECEPTIVE_FIELD + BLOCK, BLOCK).contiguous()
    targets = torch.from_numpy(y).reshape(blocks, 1, BLOCK).clone()
    inputs = inputs.unsqueeze(1)
    return inputs / inputs.abs().max(), targets / targets.abs().max()


class Am3(torch.nn.Module):
    """trainer/network.cpp's AM3 layout: cnn -> fir1 -> asinh -> GRU -> ln -> fir2."""

    def __init__(self):
        super().__init__()
        self.cnn = torch.nn.Conv1d(1, 3, 64, bias=False)
        self.fir1 = torch.nn.Conv1d(1, 1, 256, bias=False)
        self.rnn = torch.nn.GRU(1, 16, num_layers=1, bias=False, batch_first=True)
        self.ln = torch.nn.Linear(16, 1, bias=False)
        self.fir2 = torch.nn.Conv1d(1, 1, 256, bias=False)
        self.index = [torch.tensor([i]) for i in range(3)]

    def forward(self, x):
        c = self.cnn(x)
        x = c.index_select(1, self.index[0]) * c.index_select(1, self.index[1]) + \
            c.index_select(1, self.index[2])
        x = self.fir1(x)
        x = torch.log(x + torch.sqrt(x * x + 1))
        sequence, _ = self.rnn(x.transpose(1, 2))
        return self.fir2(self.ln(sequence).transpose(1, 2))


def two_tap_pre_emphasis(x):
    return x[..., 2:] - 0.7225 * x[..., :-2]


def esr_loss(output, target):
    return (target - output).pow(2).sum() / (target.pow(2).sum() + 1e-20)


def basic_loss(output, target):
    return esr_loss(two_tap_pre_emphasis(output), two_tap_pre_emphasis(target))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=0, help="0: PyTorch's own choice")
    parser.add_argument("--epochs", type=int, default=5)
    parser.add_argument("--blocks", type=int, default=768)
    args = parser.parse_args()
    if args.threads > 0:
        torch.set_num_threads(args.threads)

    x, y = bench_pair(args.blocks)
    inputs, targets = windows(x, y, args.blocks)
    torch.manual_seed(1)
    network = Am3()
    optimizer = torch.optim.AdamW(network.parameters(), lr=0.001)
    loader = torch.utils.data.DataLoader(torch.utils.data.TensorDataset(inputs, targets),
                                         batch_size=BATCH, shuffle=True)

    epoch_ms = []
    for epoch in range(args.epochs + 1):
        started = time.perf_counter()
        total = 0.0
        batches = 0
        for data, target in loader:
            output = network(data)
            loss = basic_loss(output, target)
            optimizer.zero_grad()
            loss.backward()
            optimizer.step()
            total += loss.item()
            batches += 1
        if epoch > 0:
            epoch_ms.append((time.perf_counter() - started) * 1000.0)

    median = statistics.median(epoch_ms)
    rate = args.blocks / (median / 1000.0)
    print("windows per epoch: %d, batch %d, %d timed epochs after 1 warm-up, median and fastest"
          % (args.blocks, BATCH, args.epochs))
    print("%-8s %-6s %7s %12s %12s %12s %18s" % ("mode", "phase", "threads", "ms/epoch",
                                                  "fastest ms", "windows/s", "ms/capture epoch"))
    print("%-8s %-6s %7d %12.1f %12.1f %12.0f %18.0f" % ("AM3", "basic", torch.get_num_threads(),
                                                          median, min(epoch_ms), rate,
                                                          CAPTURE_BLOCKS / rate * 1000.0))


if __name__ == "__main__":
    main()
