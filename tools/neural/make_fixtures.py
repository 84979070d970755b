#!/usr/bin/python3
"""Writes the small neural-model fixtures the neural tests read.

Dev-time only (needs python3-numpy); the files it writes are committed and CI never runs it.
Every reference value is computed here in float32 numpy, without caches: each decoder step
reruns the whole masked decoder over the hypothesis so far, so the C++ cached path is checked
against an independent computation.

Usage: tools/neural/make_fixtures.py [OUT_DIR]   (default neural/tests/fixtures)
"""

import json
import math
import os
import struct
import sys

import numpy as np

F = np.float32
START, END, OFFSET = 0, 1, 3
BEAM, MAX_TOKENS = 5, 48


# ---------------------------------------------------------------- files

def write_safetensors(path, tensors):
    header, blobs, offset = {}, [], 0
    for name in sorted(tensors):
        data = np.ascontiguousarray(tensors[name], dtype='<f4').tobytes()
        header[name] = {"dtype": "F32", "shape": list(tensors[name].shape),
                        "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(',', ':')).encode()
    text += b' ' * ((8 - len(text) % 8) % 8)
    with open(path, 'wb') as f:
        f.write(struct.pack('<Q', len(text)))
        f.write(text)
        for blob in blobs:
            f.write(blob)


def write_packed_vocab(path, words):
    """A byte trie; nodes numbered breadth first, each node's edges contiguous and sorted."""
    root = {}
    for w in words:
        node = root
        for b in w.encode():
            node = node.setdefault(b, {})
        node[None] = True
    order, queue = [], [root]
    while queue:
        node = queue.pop(0)
        order.append(node)
        queue.extend(node[b] for b in sorted(k for k in node if k is not None))
    ids = {id(n): i for i, n in enumerate(order)}
    nodes, edges = [], []
    for node in order:
        labels = sorted(k for k in node if k is not None)
        nodes.append(struct.pack('<IHH', len(edges), len(labels), 1 if None in node else 0))
        for b in labels:
            edges.append(struct.pack('<BI', b, ids[id(node[b])]))
    with open(path, 'wb') as f:
        f.write(b'LRVTRI1\0' + struct.pack('<II', len(nodes), len(edges)))
        f.write(b''.join(nodes) + b''.join(edges))
    return root


# ---------------------------------------------------------------- the network

def buckets(q_start, q_end, m, n_buckets, max_distance):
    nb, me = n_buckets >> 1, n_buckets >> 2
    out = np.zeros((q_end - q_start, m), dtype=np.uint32)
    for row, i in enumerate(range(q_start, q_end)):
        for j in range(m):
            d = i - j if j <= i else j - i
            base = 0 if j <= i else nb
            cap = nb - 1 if j <= i else n_buckets - 1
            if d < me:
                out[row, j] = base + d
                continue
            r = F(nb - me) * (F(np.log(F(F(d) / F(me)))) / F(np.log(F(F(max_distance) / F(me)))))
            fl = 0 if not (r > 0) else int(r)
            out[row, j] = min(cap, me + base + fl)
    return out


def rms_norm(x, w, eps):
    v = (x * x).sum(-1, keepdims=True, dtype=F) * F(1.0 / x.shape[-1])
    return (x / np.sqrt(v + F(eps))).astype(F) * w


def gelu_erf(x):
    return (0.5 * x.astype(np.float64) *
            (1 + np.vectorize(math.erf)(x.astype(np.float64) / math.sqrt(2)))).astype(F)


def gelu_tanh(x):
    x = x.astype(F)
    return (F(0.5) * x * (F(1) + np.tanh(F(math.sqrt(2 / math.pi)) * (x + F(0.044715) * x * x * x)))).astype(F)


ACTS = {"gelu": gelu_erf, "gated-gelu": gelu_tanh, "relu": lambda x: np.maximum(x, F(0))}


class Model:
    def __init__(self, cfg, w):
        self.cfg, self.w = cfg, w

    def attention(self, p, x, kv, mask, bias, rel):
        c = self.cfg
        H, dk = c["num_heads"], c["d_kv"]
        b, n, _ = x.shape
        m = kv.shape[1]
        q = (x @ self.w[p + ".q.weight"].T).reshape(b, n, H, dk).transpose(0, 2, 1, 3)
        k = (kv @ self.w[p + ".k.weight"].T).reshape(b, m, H, dk).transpose(0, 2, 1, 3)
        v = (kv @ self.w[p + ".v.weight"].T).reshape(b, m, H, dk).transpose(0, 2, 1, 3)
        s = q @ k.transpose(0, 1, 3, 2)
        if mask is not None:
            s = np.where(mask[None, None], F(-np.inf), s).astype(F)
        if bias is None and rel:
            table = self.w[p + ".relative_attention_bias.weight"]
            bk = buckets(0, m, m, c["relative_attention_num_buckets"],
                         c.get("relative_attention_max_distance", 128))
            bias = table[bk].transpose(2, 0, 1)[None]
        if bias is not None:
            s = s + bias
        s = s - s.max(-1, keepdims=True)
        e = np.exp(s)
        a = e / e.sum(-1, keepdims=True)
        o = (a @ v).transpose(0, 2, 1, 3).reshape(b, n, H * dk)
        return (o @ self.w[p + ".o.weight"].T).astype(F), bias

    def ff(self, p, x):
        c = self.cfg
        proj = c.get("feed_forward_proj", "gelu")
        h = rms_norm(x, self.w[p + ".layer_norm.weight"], c["layer_norm_epsilon"])
        d = p + ".DenseReluDense"
        if proj.startswith("gated-"):
            y = ACTS[proj](h @ self.w[d + ".wi_0.weight"].T) * (h @ self.w[d + ".wi_1.weight"].T)
        else:
            y = ACTS[proj](h @ self.w[d + ".wi.weight"].T)
        return x + (y @ self.w[d + ".wo.weight"].T).astype(F)

    def stack(self, name, ids, enc=None):
        c = self.cfg
        eps = c["layer_norm_epsilon"]
        h = self.w["shared.weight"][ids]
        n = ids.shape[1]
        layers = c["num_layers"] if name == "encoder" else c.get("num_decoder_layers") or c["num_layers"]
        mask = np.triu(np.ones((n, n), bool), 1) if name == "decoder" and n >= 2 else None
        bias = None
        for i in range(layers):
            p = f"{name}.block.{i}.layer."
            a = rms_norm(h, self.w[p + "0.layer_norm.weight"], eps)
            y, bias = self.attention(p + "0.SelfAttention", a, a, mask, bias, i == 0)
            h = h + y
            if name == "decoder":
                a = rms_norm(h, self.w[p + "1.layer_norm.weight"], eps)
                y, _ = self.attention(p + "1.EncDecAttention", a, enc, None, None, False)
                h = h + y
                h = self.ff(p + "2", h)
            else:
                h = self.ff(p + "1", h)
        return rms_norm(h, self.w[name + ".final_layer_norm.weight"], eps)

    def decode(self, ids, enc):
        h = self.stack("decoder", ids, enc)[:, -1, :]
        if self.cfg.get("tie_word_embeddings", True):
            h = h * F(math.sqrt(float(self.cfg["d_model"])))
            return (h @ self.w["shared.weight"].T).astype(F)
        return (h @ self.w["lm_head.weight"].T).astype(F)


def encode_input(span):
    return [b + OFFSET for b in ("2km: " + span.lower()).encode()] + [END]


# ---------------------------------------------------------------- the searches

def lse(row):
    m = F(row.max())
    s = F(-0.0)
    for x in row:
        s = F(s + F(np.exp(F(x - m))))
    return F(m + F(np.log(s)))


class Margins:
    """The smallest gap between neighbouring expansions the walk looked at."""
    def __init__(self):
        self.smallest = math.inf

    def see(self, sorted_scores, walked):
        for a, b in zip(sorted_scores[:walked + 1], sorted_scores[1:walked + 2]):
            self.smallest = min(self.smallest, float(a) - float(b))


def child(trie, node, byte):
    return node.get(byte)


def search(model, span, trie, margins):
    enc = model.stack("encoder", np.array([encode_input(span)]))
    beam = [([START], F(0), trie)]
    finished = []
    while len(beam[0][0]) < MAX_TOKENS:
        ids = np.array([h[0] for h in beam])
        rows = model.decode(ids, np.repeat(enc, len(beam), 0))
        exps = []
        for i, (tokens, score, node) in enumerate(beam):
            l = lse(rows[i])
            if trie is None:
                if len(tokens) >= 2:
                    exps.append((F(F(score + rows[i][END]) - l), END, i))
                for t in range(3, 259):
                    exps.append((F(F(score + rows[i][t]) - l), t, i))
            else:
                if None in node:
                    exps.append((F(F(score + rows[i][END]) - l), END, i))
                for b in sorted(k for k in node if k is not None):
                    exps.append((F(F(score + rows[i][b + 3]) - l), b + 3, i))
        exps.sort(key=lambda e: (-e[0], e[1], e[2]))
        best = exps[0][0] if exps else F(-np.inf)
        L = F(len(beam[0][0]))
        nxt, walked = [], 0
        for rank, (s, t, i) in enumerate(exps):
            walked = rank
            tokens, _, node = beam[i]
            if t == END:
                if rank < BEAM:
                    finished.append((list(tokens), len(tokens), s))
                    if trie is not None and len(finished) == BEAM + 1:
                        per = [F(f[2] / F(f[1])) for f in finished]
                        worst = per.index(min(per))
                        finished[worst] = finished[-1]
                        finished.pop()
                continue
            nxt.append((tokens + [t], s, None if trie is None else node[t - 3]))
            if len(nxt) == BEAM:
                break
        margins.see([e[0] for e in exps], walked)
        beam = nxt
        if trie is not None:
            if len(finished) == BEAM and min(F(f[2] / F(f[1])) for f in finished) >= F(best / L):
                break
        else:
            outs = collect(finished)
            if len(outs) == BEAM and outs[4][1] >= F(best / L):
                break
        if not beam:
            break
    return finished


def to_bytes(tokens):
    return bytes((t - 3) % 256 for t in tokens[1:])


def constrained_outputs(finished):
    order = sorted(range(len(finished)), key=lambda k: -(finished[k][2] / F(finished[k][1])))
    return [(to_bytes(finished[k][0]).decode('utf-8', 'replace'), F(finished[k][2] / F(finished[k][1])))
            for k in order[:BEAM]]


def collect(finished):
    order = sorted(range(len(finished)), key=lambda k: -(finished[k][2] / F(finished[k][1])))
    outs = []
    for k in order:
        try:
            text = to_bytes(finished[k][0]).decode('utf-8')
        except UnicodeDecodeError:
            continue
        if not text or any(not 0x1780 <= ord(c) <= 0x17FF for c in text) or any(o[0] == text for o in outs):
            continue
        outs.append((text, F(finished[k][2] / F(finished[k][1]))))
        if len(outs) == BEAM:
            break
    return outs


# ---------------------------------------------------------------- fixtures

def random_model(seed, cfg):
    rng = np.random.default_rng(seed)
    V, d, inner, dff = cfg["vocab_size"], cfg["d_model"], cfg["num_heads"] * cfg["d_kv"], cfg["d_ff"]
    w = {}

    def t(name, *shape, scale=1.0):
        w[name] = (rng.standard_normal(shape) * scale).astype(F)

    def norm(name):
        w[name] = (1.0 + 0.2 * rng.standard_normal(d)).astype(F)

    t("shared.weight", V, d, scale=1.0)
    gated = cfg["feed_forward_proj"].startswith("gated-")
    for stack, layers in (("encoder", cfg["num_layers"]), ("decoder", cfg["num_decoder_layers"])):
        for i in range(layers):
            p = f"{stack}.block.{i}.layer."
            attns = [("0.SelfAttention", i == 0)] + ([("1.EncDecAttention", False)] if stack == "decoder" else [])
            for a, rel in attns:
                for x in "qkv":
                    t(f"{p}{a}.{x}.weight", inner, d, scale=0.5 / math.sqrt(d))
                t(f"{p}{a}.o.weight", d, inner, scale=1.0 / math.sqrt(inner))
                if rel:
                    t(f"{p}{a}.relative_attention_bias.weight", cfg["relative_attention_num_buckets"],
                      cfg["num_heads"], scale=0.5)
            norm(p + "0.layer_norm.weight")
            if stack == "decoder":
                norm(p + "1.layer_norm.weight")
            ff = p + ("2" if stack == "decoder" else "1")
            norm(ff + ".layer_norm.weight")
            for name in (["wi_0", "wi_1"] if gated else ["wi"]):
                t(f"{ff}.DenseReluDense.{name}.weight", dff, d, scale=1.0 / math.sqrt(d))
            t(f"{ff}.DenseReluDense.wo.weight", d, dff, scale=1.0 / math.sqrt(dff))
        norm(stack + ".final_layer_norm.weight")
    if not cfg["tie_word_embeddings"]:
        t("lm_head.weight", V, d, scale=1.0)
        khmer_bias(w, rng, d)
    return w


def khmer_bias(w, rng, d):
    """Leans the untied model towards Khmer byte patterns (E1, 9E or 9F, a continuation byte,
    then E1 again or the end), so that the unconstrained search finishes Khmer texts too."""
    classes = np.linalg.qr(rng.standard_normal((d, 3)))[0].T.astype(F) * F(6)
    lead, mid = [0xE1 + 3], [0x9E + 3, 0x9F + 3]
    cont = list(range(0x80 + 3, 0xC0 + 3))
    for tokens, c in (([START] + cont, 0), (lead, 1), (mid, 2)):
        for tk in tokens:
            w["shared.weight"][tk] += classes[c]
    for tokens, c in (([END] + lead, 0), (mid, 1), (cont, 2)):
        for tk in tokens:
            w["lm_head.weight"][tk] += classes[c]
    w["lm_head.weight"][END] -= classes[0] * F(0.15)


def write_handset(out):
    """A model set by hand: attention and feed-forward outputs are zero, so each step's logits
    depend only on the last token, through the head. It spells U+1780 (E1 9E 80) with near
    certainty whatever the input, which makes it a confident proposer for end-to-end checks."""
    cfg = config(feed_forward_proj="relu", tie_word_embeddings=False)
    w = random_model(0, cfg)
    for name in w:
        if not name.endswith("layer_norm.weight"):
            w[name] = np.zeros_like(w[name])
        else:
            w[name] = np.ones_like(w[name])
    chain = [START, 0xE1 + 3, 0x9E + 3, 0x80 + 3, END]
    for i, (cur, nxt) in enumerate(zip(chain, chain[1:])):
        w["shared.weight"][cur, i] = F(1)
        w["lm_head.weight"][nxt, i] = F(8)
    d = os.path.join(out, "handset")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "config.json"), 'w') as f:
        json.dump(cfg, f, indent=2)
    write_safetensors(os.path.join(d, "model.safetensors"), w)
    write_packed_vocab(os.path.join(d, "vocab.lrvtri"), ["\u1780", "\u1781"])


def config(**kw):
    cfg = {"vocab_size": 260, "d_model": 16, "d_kv": 4, "d_ff": 32, "num_layers": 2,
           "num_decoder_layers": 2, "num_heads": 4, "relative_attention_num_buckets": 32,
           "relative_attention_max_distance": 128, "dropout_rate": 0.1,
           "layer_norm_epsilon": 1e-6, "initializer_factor": 1.0,
           "feed_forward_proj": "gated-gelu", "tie_word_embeddings": True,
           "is_encoder_decoder": True, "use_cache": True, "pad_token_id": 0,
           "eos_token_id": 1, "decoder_start_token_id": 0}
    cfg.update(kw)
    return cfg


def khmer_words(seed, count):
    rng = np.random.default_rng(seed)
    words = set()
    while len(words) < count:
        length = int(rng.integers(1, 4))
        words.add(''.join(chr(0x1780 + int(rng.integers(0, 0x33))) for _ in range(length)))
    return sorted(words)


def fmt(values):
    return ' '.join('%.9g' % float(v) for v in np.asarray(values, dtype=F).ravel())


def write_reference(path, model, spans, trie):
    lines = []
    margins = Margins()
    for span in spans:
        ids = np.array([encode_input(span)])
        enc = model.stack("encoder", ids)
        lines.append(f"encoder {span.encode().hex()} {enc.shape[1]} {enc.shape[2]} {fmt(enc)}")
    # Five cached decoder steps with beam reorders in between, recomputed here in full.
    enc = model.stack("encoder", np.array([encode_input(spans[0])]))
    plan = [([0], None), ([5, 7, 9], [0, 0, 0]), ([11, 13], [2, 0]), ([17, 19, 23], [1, 1, 0]),
            ([29, 31, 37], [2, 0, 1])]
    seqs = []
    for step, (tokens, parents) in enumerate(plan):
        if parents is not None:
            seqs = [list(seqs[p]) for p in parents]
        else:
            seqs = [[]]
        for s, t in zip(seqs, tokens):
            s.append(t)
        logits = model.decode(np.array(seqs), np.repeat(enc, len(seqs), 0))
        lines.append(f"step {step} parents {' '.join(map(str, parents or []))} ; tokens "
                     f"{' '.join(map(str, tokens))} ; logits {logits.shape[0]} {logits.shape[1]} {fmt(logits)}")
    for span in spans:
        fin = search(model, span, trie, margins)
        outs = constrained_outputs(fin)
        lines.append(f"constrained {span.encode().hex()} {len(outs)}")
        lines.extend(f"out {t.encode().hex() or '-'} {'%.9g' % s}" for t, s in outs)
        fin = search(model, span, None, margins)
        lines.append(f"exploratory {span.encode().hex()} {len(fin)}")
        lines.extend(f"finished {len(f[0])} {'%.9g' % f[2]} {' '.join(map(str, f[0]))}" for f in fin)
        outs = collect(fin)
        lines.append(f"explored {len(outs)}")
        lines.extend(f"out {t.encode().hex()} {'%.9g' % s}" for t, s in outs)
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    return margins.smallest


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "neural/tests/fixtures"
    os.makedirs(out, exist_ok=True)
    words = khmer_words(7, 40)
    with open(os.path.join(out, "vocab_words.txt"), 'w') as f:
        f.write('\n'.join(words) + '\n')
    trie = write_packed_vocab(os.path.join(out, "vocab.lrvtri"), words)
    spans = ["Kh", "sok", "Chhnamthmey"]
    models = {
        "tiny_gated": (11, config()),
        "tiny_plain": (12, config(feed_forward_proj="gelu", tie_word_embeddings=False,
                                  relative_attention_num_buckets=8,
                                  relative_attention_max_distance=12)),
    }
    for name, (seed, cfg) in models.items():
        d = os.path.join(out, name)
        os.makedirs(d, exist_ok=True)
        for seed in range(seed, seed + 40):
            w = random_model(seed, cfg)
            gap = write_reference(os.path.join(d, "reference.txt"), Model(cfg, w), spans, trie)
            if gap > 1e-3:
                break
        with open(os.path.join(d, "config.json"), 'w') as f:
            json.dump(cfg, f, indent=2)
        write_safetensors(os.path.join(d, "model.safetensors"), w)
        print(f"{name}: seed {seed}, smallest gap between walked expansions {gap:.3g}")
    write_handset(out)
    # 240 logits: enough for the bytes of Khmer words, too few for every byte token.
    cfg = config(vocab_size=240, d_model=8, d_kv=2, d_ff=8, num_layers=1, num_decoder_layers=1)
    d = os.path.join(out, "tiny_short_vocab")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "config.json"), 'w') as f:
        json.dump(cfg, f, indent=2)
    write_safetensors(os.path.join(d, "model.safetensors"), random_model(13, cfg))


if __name__ == "__main__":
    main()
