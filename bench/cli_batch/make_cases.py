#!/usr/bin/python3
"""Writes the inputs of same_outputs.sh into the directory given: batch files
of thousands of sequences (Gaussian with a time column and NA, NaN and
empty cells; Poisson with ';' and CR LF; raw weights with quoted ids, spaces,
zeros, subnormals and huge values, under a model with and without param_b;
two-column and categorical ones), single series of weights and of
observations, and small files that fail (a bad cell, a short row, quoted
fields spanning lines, an open quote, an id that comes back, ...). Fixed
seed: the same files every time. Standard library only."""
import json, math, os, random, sys

d = sys.argv[1]
os.makedirs(d, exist_ok=True)
r = random.Random(17)
def w(name, text):
    open(os.path.join(d, name), "w").write(text)
def g(x): return repr(x)
# Gaussian, K = 3: a batch with a time column and NA, NaN and empty cells
w("gauss_model.json", json.dumps({"init": [0.5, 0.3, 0.2], "transitions": [[0.8, 0.15, 0.05], [0.1, 0.8, 0.1], [0.05, 0.15, 0.8]],
  "emission": {"family": "gaussian", "mean": [0, 5, 10], "sd": [1, 1.5, 2]}}))
lines = ["patient,day,x,other"]
for s in range(3000):
    n = 1 if s % 500 == 0 else r.randint(1, 250)
    st = r.randrange(3)
    for t in range(n):
        if r.random() < 0.05: st = r.randrange(3)
        u = r.random()
        x = "NA" if u < 0.02 else "" if u < 0.03 else "NaN" if u < 0.035 else g(round(r.gauss(5*st, 1+0.5*st), r.randint(1, 12)))
        lines.append(f"p{s},{1900+t},{x},{r.random():.3f}")
w("gauss.csv", "\n".join(lines) + "\n")
# Poisson, K = 2: a batch separated by ';', lines ended by CR LF, NA here and there
w("pois_model.json", json.dumps({"init": [0.5, 0.5], "transitions": [[0.95, 0.05], [0.1, 0.9]],
  "emission": {"family": "poisson", "rate": [2.0, 9.5]}}))
lines = ["id;count"]
for s in range(2500):
    n = r.randint(1, 300); st = 0
    for t in range(n):
        if r.random() < 0.03: st = 1 - st
        lam = [2.0, 9.5][st]
        # a Poisson draw by inversion
        k, p, u = 0, math.exp(-lam), r.random(); c = p
        while u > c: k += 1; p *= lam / k; c += p
        lines.append(f"s{s:05d};{'NA' if r.random() < 0.02 else k}")
w("pois.csv", "\r\n".join(lines) + "\r\n")
# Raw weights, K = 4: a batch with quoted ids and spaces around cells, some
# weights 0, subnormal, tiny or huge; under a model with and without param_b
K = 4
tr = [[0.9 if i == j else 0.1/3 for j in range(K)] for i in range(K)]
pb = [[math.log(0.25)]*K] + [[math.log(v) for v in row] for row in tr] + [[1.0,1.1,0.9,1.0],[0.0,0.1,-0.1,0.2],[0.0,0.5,0.2,0.1],[0.0,0.0,0.3,0.1]]
w("w_model.json", json.dumps({"init": [0.25]*K, "transitions": tr}))
w("wb_model.json", json.dumps({"init": [0.25]*K, "transitions": tr, "param_b": pb}))
lines = ["w0,w1,seq,w2,w3"]
for s in range(3000):
    n = r.randint(1, 200)
    for t in range(n):
        ws = [r.choice([0.0, r.random(), r.random()*1e-200, r.random()*1e150, 1e-310]) if r.random() < 0.1 else r.random() for _ in range(K)]
        if all(v == 0 for v in ws): ws[0] = 0.5
        c = [g(v) for v in ws]
        lines.append(f"{c[0]}, {c[1]} ,\"{'seq'+str(s)}\",{c[2]},{c[3]}")
w("w.csv", "\n".join(lines) + "\n")
# A single series of weights, 5,000 rows
lines = ["a,b,c,d"] + [",".join(g(r.random()) for _ in range(K)) for _ in range(5000)]
w("w_single.csv", "\n".join(lines) + "\n")
# A single series of 4,000 observations
lines = ["t,x"] + [f"{t},{g(r.gauss(5*(t//300 % 3), 1))}" for t in range(4000)]
w("obs_single.csv", "\n".join(lines) + "\n")
# Two columns under a full-covariance Gaussian, with NA and empty cells
w("mv_model.json", json.dumps({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "mvgaussian", "mean": [[0, 0], [4, 2]], "cov": [[[1, 0.3], [0.3, 2]], [[1.5, -0.4], [-0.4, 1]]]}}))
lines = ["id,a,b"]
for s in range(1500):
    for t in range(r.randint(1, 120)):
        a = "NA" if r.random() < 0.03 else g(r.gauss(2, 2)); b = "" if r.random() < 0.03 else g(r.gauss(1, 1.5))
        lines.append(f"q{s},{a},{b}")
w("mv.csv", "\n".join(lines) + "\n")
# Symbols, one of them quoted with a comma in it
w("cat_model.json", json.dumps({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "categorical", "symbols": ["lo", "mid", "hi, really"], "prob": [[0.7, 0.2, 0.1], [0.1, 0.3, 0.6]]}}))
lines = ["id,sym"]
for s in range(800):
    for t in range(r.randint(1, 80)):
        lines.append(f"c{s}," + r.choice(["lo", "mid", '"hi, really"', "NA"]))
w("cat.csv", "\n".join(lines) + "\n")
# Files that fail
w("bad_cell.csv", "id,x\na,1\na,2\nb,zz\nb,3\n")
w("short_row.csv", "id,x,y\na,1,2\na,2\nb,3,4\n")
w("quoted_span.csv", 'id,x\n"a\nb",1\n"a\nb",2\nc,3\n')
w("quoted_open.csv", 'id,x\na,1\n"b,2\nc,3\n')
w("comes_back.csv", "id,x\na,1\nb,2\na,3\n")
w("w_negative.csv", "seq,w0,w1,w2,w3\ns,1,1,1,1\ns,1,-1,1,1\n")
w("w_zero.csv", "seq,w0,w1,w2,w3\ns,1,1,1,1\nt,0,0,0,0\n")
w("w_comma.csv", "w0;w1;w2;w3\n0,5;1;1;1\n")
w("w_huge.csv", "w0,w1,w2,w3\n1e400,1,1,1\n")
w("pois_bad.csv", "id;count\na;1\na;2.5\n")
w("gauss_far.csv", "id,x\na,1\na,1e200\na,2\n")
