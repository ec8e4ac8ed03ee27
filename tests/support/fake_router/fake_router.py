#!/usr/bin/env python3
"""A home router's port-mapping services for the NAT lab, run inside the NAT's namespace:
NAT-PMP on the LAN address's UDP 5351 and a UPnP IGD (SSDP answers on 239.255.255.250:1900,
its description and the WANIPConnection SOAP calls over HTTP). A granted mapping becomes a
forward rule on the NAT (nft); a deleted one is removed again.

  fake_router.py --lan IP --wan IP --log FILE [--natpmp MODE] [--upnp MODE]
                 [--external-port N] [--lifetime S]

MODE: "ok", "off" (NAT-PMP: nothing listens; UPnP: no SSDP answer), "refuse" (NAT-PMP result 2, UPnP fault 718),
"drop:N" (NAT-PMP only: the first N requests go unanswered, as lost datagrams) or
"delay:MS" (every answer waits MS milliseconds). Each request is one line in the log:
"natpmp address", "natpmp map <internal> -> <external> lifetime <s>", "natpmp unmap
<internal>", "ssdp <st>", "upnp <action> [<external> -> <client>:<internal>]". Prints
"ready" once every service listens; ends on SIGTERM (its rules go with the lab).
"""
import argparse
import http.server
import os
import re
import signal
import socket
import struct
import subprocess
import threading
import time

SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"
EPOCH = time.monotonic()


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--lan", required=True)
    p.add_argument("--wan", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--natpmp", default="ok")
    p.add_argument("--upnp", default="ok")
    p.add_argument("--external-port", type=int, default=0, help="NAT-PMP's port; 0: the internal one")
    p.add_argument("--lifetime", type=int, default=0, help="NAT-PMP's granted lifetime; 0: as asked")
    return p.parse_args()


ARGS = parse_args()
LOCK = threading.Lock()
RULES = {}  # (proto, external port) -> nft rule handle


def log(line):
    with LOCK, open(ARGS.log, "a", encoding="utf-8") as f:
        f.write(line + "\n")


def nft(*words):
    return subprocess.run(["nft", *words], capture_output=True, text=True, check=True).stdout


def forward(external, client, internal):
    with LOCK:
        if ("udp", external) in RULES:
            return
        out = nft("-a", "-e", "add", "rule", "ip", "nat", "pre", "iifname", "eth0", "udp", "dport",
                  str(external), "dnat", "to", f"{client}:{internal}")
        RULES[("udp", external)] = re.search(r"# handle (\d+)", out).group(1)


def unforward(external):
    with LOCK:
        handle = RULES.pop(("udp", external), None)
    if handle:
        nft("delete", "rule", "ip", "nat", "pre", "handle", handle)


def mode(name):
    kind, _, value = name.partition(":")
    return kind, int(value or 0)


def wait_per(kind, value):
    if kind == "delay":
        time.sleep(value / 1000)


def natpmp():
    kind, value = mode(ARGS.natpmp)
    if kind == "off":
        READY.release()  # nothing listens: the port answers "unreachable"
        return
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ARGS.lan, 5351))
    READY.release()
    seen = 0
    mappings = {}  # internal port -> external port
    while True:
        data, peer = s.recvfrom(64)
        seen += 1
        epoch = int(time.monotonic() - EPOCH)
        if kind == "drop" and seen <= value:
            continue
        wait_per(kind, value)
        result = 2 if kind == "refuse" else 0
        if len(data) == 2 and data[1] == 0:
            log("natpmp address")
            s.sendto(struct.pack(">BBHI4s", 0, 128, result, epoch, socket.inet_aton(ARGS.wan)), peer)
        elif len(data) == 12 and data[1] in (1, 2):
            _, op, _, internal, _, lifetime = struct.unpack(">BBHHHI", data)
            if result != 0:
                log(f"natpmp refused {internal}")
                s.sendto(struct.pack(">BBHIHHI", 0, 128 + op, result, epoch, internal, 0, 0), peer)
            elif lifetime == 0:
                log(f"natpmp unmap {internal}")
                external = mappings.pop(internal, None)
                if external:
                    unforward(external)
                s.sendto(struct.pack(">BBHIHHI", 0, 128 + op, 0, epoch, internal, 0, 0), peer)
            else:
                external = mappings.get(internal) or ARGS.external_port or internal
                mappings[internal] = external
                granted = ARGS.lifetime or lifetime
                forward(external, peer[0], internal)
                log(f"natpmp map {internal} -> {external} lifetime {granted}")
                s.sendto(struct.pack(">BBHIHHI", 0, 128 + op, 0, epoch, internal, external, granted), peer)
        else:
            s.sendto(struct.pack(">BBH", 0, 128 + (data[1] if len(data) > 1 else 0), 5), peer)


DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>lab router</friendlyName><UDN>uuid:00000000-0000-0000-0000-00000000a001</UDN>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<UDN>uuid:00000000-0000-0000-0000-00000000a002</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><SCPDURL>/cif.xml</SCPDURL>
<controlURL>/ctl/cif</controlURL><eventSubURL>/evt/cif</eventSubURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<UDN>uuid:00000000-0000-0000-0000-00000000a003</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><SCPDURL>/ipconn.xml</SCPDURL>
<controlURL>/ctl/ipconn</controlURL><eventSubURL>/evt/ipconn</eventSubURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>
"""


def soap(action, body):
    return ('<?xml version="1.0"?>\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:{action}Response xmlns:u="{SERVICE}">{body}</u:{action}Response></s:Body></s:Envelope>')


def fault(code, text):
    return ('<?xml version="1.0"?>\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault>'
            '<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
            f'<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>{code}</errorCode>'
            f'<errorDescription>{text}</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>')


def arg(body, name):
    m = re.search(rf"<{name}>([^<]*)</{name}>", body)
    return m.group(1) if m else ""


class Igd(http.server.BaseHTTPRequestHandler):
    def log_message(self, *_):
        pass

    def reply(self, status, text, kind="text/xml"):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", f'{kind}; charset="utf-8"')
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/rootDesc.xml":
            self.reply(200, DESCRIPTION)
        else:
            self.reply(404, "")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        action = self.headers.get("SOAPAction", "").strip('"').rpartition("#")[2]
        kind, value = mode(ARGS.upnp)
        wait_per(kind, value)
        if action == "GetStatusInfo":
            log("upnp GetStatusInfo")
            self.reply(200, soap(action, "<NewConnectionStatus>Connected</NewConnectionStatus>"
                                         "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                                         "<NewUptime>100</NewUptime>"))
        elif action == "GetExternalIPAddress":
            log("upnp GetExternalIPAddress")
            self.reply(200, soap(action, f"<NewExternalIPAddress>{ARGS.wan}</NewExternalIPAddress>"))
        elif action == "AddPortMapping":
            external, internal = int(arg(body, "NewExternalPort")), int(arg(body, "NewInternalPort"))
            client = arg(body, "NewInternalClient")
            log(f"upnp AddPortMapping {external} -> {client}:{internal}")
            if kind == "refuse" or arg(body, "NewProtocol") != "UDP":
                self.reply(500, fault(718, "ConflictInMappingEntry"))
                return
            forward(external, client, internal)
            self.reply(200, soap(action, ""))
        elif action == "DeletePortMapping":
            external = int(arg(body, "NewExternalPort"))
            log(f"upnp DeletePortMapping {external}")
            unforward(external)
            self.reply(200, soap(action, ""))
        else:
            log(f"upnp {action}")
            self.reply(500, fault(401, "Invalid Action"))


def ssdp(http_port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("239.255.255.250", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton("239.255.255.250") + socket.inet_aton(ARGS.lan))
    READY.release()
    kind, value = mode(ARGS.upnp)
    while True:
        data, peer = s.recvfrom(2048)
        text = data.decode("utf-8", "replace")
        if not text.startswith("M-SEARCH"):
            continue
        m = re.search(r"^ST:\s*(.+?)\s*$", text, re.I | re.M)
        st = m.group(1) if m else "ssdp:all"
        log(f"ssdp {st}")
        if kind == "off":
            continue
        wait_per(kind, value)
        s.sendto((f"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: {st}\r\n"
                  f"USN: uuid:00000000-0000-0000-0000-00000000a001::{st}\r\nEXT:\r\n"
                  f"SERVER: Linux UPnP/1.1 lab/1\r\nLOCATION: http://{ARGS.lan}:{http_port}/rootDesc.xml\r\n\r\n").encode(),
                 peer)


def main():
    # SIGTERM and SIGINT wait, blocked in every thread, for the sigwait() below: a handler
    # would run only if the main thread took the signal, not if another thread did.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    nft("add", "chain", "ip", "nat", "pre", "{ type nat hook prerouting priority -100; }")
    # A router takes its own services' requests from the LAN.
    nft("insert", "rule", "ip", "filter", "input", "iifname", "lan0", "accept")
    server = http.server.ThreadingHTTPServer((ARGS.lan, 0), Igd)
    threading.Thread(target=natpmp, daemon=True).start()
    threading.Thread(target=ssdp, args=(server.server_address[1],), daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    READY.acquire()
    READY.acquire()
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    os._exit(0)


READY = threading.Semaphore(0)
if __name__ == "__main__":
    main()
