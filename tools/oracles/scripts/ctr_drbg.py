# CTR_DRBG with AES-256 and the derivation function, written from the
# standard's steps over the openssl command's AES (BCC is the last block of a
# zero-IV CBC encryption): the first line is the entropy and nonce, then one
# request's size and output a line.
import random, subprocess
def aes(key, data, mode='ecb'):
    args = ['openssl', 'enc', '-aes-256-' + mode, '-K', key.hex(), '-nopad', '-nosalt']
    if mode == 'cbc': args += ['-iv', '00' * 16]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout
def inc(v, n=1): return ((int.from_bytes(v, 'big') + n) % (1 << 128)).to_bytes(16, 'big')
def xor(a, b): return bytes(x ^ y for x, y in zip(a, b))
def df(inp):
    s = len(inp).to_bytes(4, 'big') + (48).to_bytes(4, 'big') + inp + b'\x80'
    s += bytes(-len(s) % 16)
    k = bytes(range(32)); temp = b''
    for i in range(3): temp += aes(k, i.to_bytes(4, 'big') + bytes(12) + s, 'cbc')[-16:]
    k, x = temp[:32], temp[32:]; out = b''
    for i in range(3):
        x = aes(k, x); out += x
    return out
def update(k, v, provided):
    temp = xor(aes(k, inc(v, 1) + inc(v, 2) + inc(v, 3)), provided)
    return temp[:32], temp[32:]
rnd = random.Random('ctr_drbg')
entropy, nonce = rnd.randbytes(32), rnd.randbytes(16)
print(entropy.hex(), nonce.hex())
k, v = update(bytes(32), bytes(16), df(entropy + nonce))
# Requests below, at and above the 64 KiB a single request may give.
for n in [17, 64, 1, 16, 100000, 65536, 65537, 5]:
    out = b''
    while len(out) < n:
        take = min(n - len(out), 65536)
        blocks = (take + 15) // 16
        out += aes(k, b''.join(inc(v, i + 1) for i in range(blocks)))[:take]
        v = inc(v, blocks)
        k, v = update(k, v, bytes(48))
    print(n, out.hex())
