#!/usr/bin/python3
"""Writes the seed corpora: the worked examples of Forward and Backward in the
fuzz input format (fuzz_input.h), the corners of the contract, and a few
inputs inside the model's domain. Run from this folder when the format
changes: /usr/bin/python3 make_seeds.py"""
import os
import random
import struct


def raw(value):
    """A double carried by its own bits: tag 0xC0 and eight bytes."""
    return bytes([0xC0]) + struct.pack('<d', float(value))


def values(decimals):
    return b''.join(raw(float(d)) for d in decimals)


def size(value, low, high):
    return bytes([(value - low) % (high - low + 1)])


PHI = ['0.2', '0.5', '0.3', '0.4', '0.1', '0.3']
INIT = ['0.5', '0.5']
PI = ['0.9', '0.2', '0.1', '0.8']  # column-major host layout
PARAM_B = ['0'] * 6 + ['1', '4'] + ['0'] * 6
F = ['0.3333333333333333', '0.7926829268292683', '0.7548780487804878',
     '0.6666666666666666', '0.20731707317073172', '0.2451219512195122']


def forward(n, K, P, mode=0, body=b''):
    return bytes([mode]) + size(n, -2, 40) + size(K, -2, 12) + size(P, -2, 20) + body


def backward(n, K, mode=0, body=b''):
    return bytes([mode]) + size(n, -2, 40) + size(K, -2, 12) + body


def inner(n, K, P, mode=0, body=b''):
    return bytes([mode]) + size(n, -1, 24) + size(K, -1, 10) + size(P, -1, 14) + body


def noise(rng, count):
    return bytes(rng.randrange(256) for _ in range(count))


def main():
    rng = random.Random(20261222)
    pi_rows = ['0.9', '0.1', '0.2', '0.8']  # row after row, as a RowMatrix fills
    seeds = {
        'forward': {
            'worked_example': forward(3, 2, 7, body=values(PHI + INIT + PI + PARAM_B)),
            'empty_model': forward(4, 0, 0),
            'no_steps': forward(0, 2, 7),
            'negative_states': forward(3, -1, 7),
            'too_few_rows': forward(3, 2, 2, body=values(PHI + INIT + PI)),
            'rows_below_k_plus_1': forward(2, 5, 5),
        },
        'backward': {
            'worked_example': backward(3, 2, body=values(F + PI)),
            'one_step': backward(1, 3, body=noise(rng, 40)),
            'empty_model': backward(3, 0),
            'no_steps': backward(-1, 2),
        },
        'inner': {
            'worked_example': inner(3, 2, 7, body=values(PHI + PHI + pi_rows + PARAM_B + INIT)),
            'neutral_factors': inner(3, 2, 7, mode=1,
                                     body=values(PHI + PHI + pi_rows + PARAM_B + INIT)),
            'empty_sizes': inner(0, 0, 0),
            'negative_sizes': inner(-1, -1, -1),
        },
    }
    for i in range(6):
        n, K = rng.randrange(1, 41), rng.randrange(1, 13)
        P = max(4, K + 1) + rng.randrange(3)
        seeds['forward']['domain_%d' % i] = forward(n, K, P, mode=1 + 2 * (i % 2),
                                                    body=noise(rng, 600))
        seeds['backward']['domain_%d' % i] = backward(n, K, mode=1, body=noise(rng, 600))
        seeds['inner']['arbitrary_%d' % i] = inner(rng.randrange(-1, 25), rng.randrange(-1, 11),
                                                   rng.randrange(-1, 15), mode=i % 2,
                                                   body=noise(rng, 400))
    here = os.path.dirname(os.path.abspath(__file__))
    for target, files in seeds.items():
        folder = os.path.join(here, 'corpus', target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), 'wb') as out:
                out.write(data)


if __name__ == '__main__':
    main()
