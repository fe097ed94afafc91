"""Two DHT nodes on loopback for the torrent tests (standard library only).

The first answers get_peers with a compact node entry pointing at the second,
which is closer to the info hash; the second answers with the peers given on
the command line. Prints "<first port> <second port>" and runs until killed
or until the time limit.

usage: dht_node.py INFO_HASH_HEX PEER[,PEER...] SECONDS
"""
import socket
import struct
import sys
import time


def bencode(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    if isinstance(v, list):
        return b"l" + b"".join(bencode(x) for x in v) + b"e"
    if isinstance(v, dict):
        return b"d" + b"".join(bencode(k) + bencode(v[k]) for k in sorted(v)) + b"e"
    raise TypeError(type(v))


def bdecode(data, i=0):
    c = data[i:i + 1]
    if c == b"i":
        e = data.index(b"e", i)
        return int(data[i + 1:e]), e + 1
    if c == b"l":
        i, out = i + 1, []
        while data[i:i + 1] != b"e":
            v, i = bdecode(data, i)
            out.append(v)
        return out, i + 1
    if c == b"d":
        i, out = i + 1, {}
        while data[i:i + 1] != b"e":
            k, i = bdecode(data, i)
            v, i = bdecode(data, i)
            out[k] = v
        return out, i + 1
    colon = data.index(b":", i)
    n = int(data[i:colon])
    return data[colon + 1:colon + 1 + n], colon + 1 + n


def main():
    info_hash = bytes.fromhex(sys.argv[1])
    peers = []
    for item in sys.argv[2].split(","):
        host, port = item.rsplit(":", 1)
        peers.append(socket.inet_aton(host) + struct.pack(">H", int(port)))
    deadline = time.time() + float(sys.argv[3])

    first = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    first.bind(("127.0.0.1", 0))
    second = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    second.bind(("127.0.0.1", 0))
    first.settimeout(0.1)
    second.settimeout(0.1)
    second_id = bytes(b ^ 1 for b in info_hash)  # one bit away from the hash
    first_id = bytes(b ^ 0xFF for b in info_hash)
    print(first.getsockname()[1], second.getsockname()[1], flush=True)

    while time.time() < deadline:
        for sock, own_id in ((first, first_id), (second, second_id)):
            try:
                data, addr = sock.recvfrom(4096)
            except socket.timeout:
                continue
            try:
                msg, _ = bdecode(data)
            except (ValueError, IndexError):
                continue
            if msg.get(b"y") != b"q" or msg.get(b"q") != b"get_peers":
                continue
            if msg.get(b"a", {}).get(b"info_hash") != info_hash:
                continue
            reply = {b"id": own_id, b"token": b"tok"}
            if sock is first:
                host, port = second.getsockname()
                reply[b"nodes"] = second_id + socket.inet_aton(host) + struct.pack(">H", port)
            else:
                reply[b"values"] = peers
            sock.sendto(bencode({b"t": msg[b"t"], b"y": b"r", b"r": reply}), addr)


main()
