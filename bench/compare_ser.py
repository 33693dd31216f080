#!/usr/bin/python3
"""Serialisation against its Python peers on the same data: the built-in binary table form of
a 1M-entry table against pickle.dumps/loads of the same dict, Base64 of 64 MB against the base64
module, and (when bench_json_bench exists) JSON against json.dumps/loads. Best of R rounds.

usage: bench/compare_ser.py [--rounds R] [--bindir build/bench/bench]"""
import argparse
import base64
import json
import pathlib
import pickle
import subprocess
import time

here = pathlib.Path(__file__).parent
ap = argparse.ArgumentParser()
ap.add_argument("--rounds", type=int, default=5)
ap.add_argument("--bindir", default=str(here.parent / "build/bench/bench"))
args = ap.parse_args()


def engine(binary, names):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=%d" % args.rounds,
                          "--benchmark_filter=" + "|".join(names)], capture_output=True, text=True, check=True)
    best = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b["run_name"].split("/")[0]
        best[name] = min(best.get(name, float("inf")), b["real_time"])
    return best


def best_of(fn):
    t = float("inf")
    for _ in range(args.rounds):
        s = time.perf_counter()
        fn()
        t = min(t, (time.perf_counter() - s) * 1000)
    return t


rows = []
ser = engine(args.bindir + "/bench_ser_bench", ["BM_"])
d = {"key%d" % i: i * 1.5 for i in range(1000000)}
blob = pickle.dumps(d, protocol=pickle.HIGHEST_PROTOCOL)
rows.append(("1M table: write", ser["BM_SerializeTable1M"], "pickle.dumps",
             best_of(lambda: pickle.dumps(d, protocol=pickle.HIGHEST_PROTOCOL))))
rows.append(("1M table: read", ser["BM_DeserializeTable1M"], "pickle.loads", best_of(lambda: pickle.loads(blob))))
rows.append(("1M table: vm_Next walk", ser["BM_NextWalk1M"], "", None))
data = bytes(range(256)) * (1 << 18)  # 64 MB; the content does not matter to Base64
text = base64.b64encode(data)
rows.append(("Base64 encode 64 MB", ser["BM_Base64Encode64MB"], "base64.b64encode",
             best_of(lambda: base64.b64encode(data))))
rows.append(("Base64 decode 64 MB", ser["BM_Base64Decode64MB"], "base64.b64decode",
             best_of(lambda: base64.b64decode(text))))

jbin = pathlib.Path(args.bindir + "/bench_json_bench")
if jbin.exists():
    js = engine(str(jbin), ["BM_"])
    doc = [{"id": i, "name": "item%d" % i, "score": i * 0.25, "tags": ["red", "green", "blue"], "ok": True,
            "text": "lorem ipsum dolor %d" % i} for i in range(200000)]
    jtext = json.dumps(doc)
    rows.append(("JSON 25 MB: read", js["BM_JsonDeserialize"], "json.loads", best_of(lambda: json.loads(jtext))))
    rows.append(("JSON 25 MB: write", js["BM_JsonSerialize"], "json.dumps", best_of(lambda: json.dumps(doc))))

print(f"{'case':26s} {'engine ms':>10s} {'peer':>18s} {'peer ms':>9s} {'ratio':>6s}")
for name, ms, peer, pms in rows:
    if pms is None:
        print(f"{name:26s} {ms:10.1f}")
    else:
        print(f"{name:26s} {ms:10.1f} {peer:>18s} {pms:9.1f} {ms / pms:6.2f}")
