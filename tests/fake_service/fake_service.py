#!/usr/bin/python3
"""The backup service's stand-in for the tests.

HTTPS on a free loopback port with a certificate of the throw-away test CA,
HTTP/1.1 with keep-alive. It answers the service's paths from its own state
(users, device verifications, tokens, login cookies, databases, heartbeats,
the update manifest) and is driven by the tests through plain paths under
/__test/ that the program never calls:

  POST /__test/reset                  back to the empty state
  POST /__test/seed {users, databases, tokens, manifest, max_failed_logins}
  GET  /__test/log                    {"requests": [{method, target, headers:
                                      [[name, raw value]...] in order, body,
                                      body_base64}]} (control paths left out)
  POST /__test/fault {route: "METHOD /path", ...}
       answer instead: status, json | body, headers [[n, v]], redirect (302
       to the other name), huge_bytes (+ chunked: no length), drip_ms;
       or before the usual answer: delay_ms; or reset (connection reset);
       times: how often (default: always). The first matching fault wins.
  POST /__test/clock {advance | set}  the clock of expiries and heartbeats
  GET  /__test/mailbox?email=E        {"codes": [...]} mailed to E
  POST /__test/approve {verification_id}   the web approval of a device
  POST /__test/revoke {token}
  GET  /__test/tokens                 {"tokens": [...]} issued
  GET  /__test/heartbeats             {"heartbeats": [...]} as checked
  GET  /__test/state                  {databases, reports, emergencies,
                                      downloads: [{backup, bytes, sha256}]}

Seeded backups: {owner, id, ...the reply's members..., content | size_bytes,
content_disposition, cut_after (close after that many body bytes),
drip_ms (a pause per 64 KiB)}. A backup of size_bytes serves 64 KiB blocks,
each starting with its index (8 bytes, little endian) then a fixed filler.

Started by scripts/test-servers/fake-service, which makes the certificates;
this program writes its port and process id into its folder once it listens.
"""

import argparse
import base64
import datetime
import hashlib
import json
import os
import secrets
import socket
import socketserver
import ssl
import struct
import threading
import time
import uuid
from urllib.parse import parse_qs, unquote, urlsplit

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

REASONS = {
    200: "OK", 201: "Created", 204: "No Content", 302: "Found", 400: "Bad Request",
    401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 422: "Unprocessable Content",
    429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway",
}
VERIFICATION_LIFETIME = 15 * 60
DOWNLOAD_TOKEN_LIFETIME = 5 * 60
EMERGENCY_COOLDOWN = 6 * 3600
BLOCK = 65536
FILLER = hashlib.sha256(b"tessarond").digest() * (BLOCK // 32)
BACKUP_FILE_KEYS = ("owner", "content", "size_bytes", "content_disposition", "cut_after", "drip_ms")
HEARTBEAT_SKEW = 300
CONTROL_PREFIX = "/__test/"
OTHER_NAME = "elsewhere.test"


def default_manifest():
    return {
        "version": "0.1.7",
        "notes": "Notas de la versión",
        "pub_date": "2024-05-01T10:00:00Z",
        "mandatory": False,
        "platforms": {
            "linux-x86_64": {"url": "https://downloads.example/tessarond-0.1.7.tar.gz",
                             "signature": "c2lnbmF0dXJl"},
        },
    }


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.users = {}            # email -> user
        self.verifications = {}    # id -> {email, code, state, expires}
        self.tokens = {}           # token -> {email, revoked}
        self.sessions = {}         # sid -> email
        self.databases = []
        self.backups = []
        self.quota = {"max_databases": 3, "has_active_plan": True, "plan_name": "Pro"}
        self.emergencies = {}      # database id -> time of the last request
        self.reports = []
        self.download_verifications = {}   # id -> {backup, email, code, expires}
        self.download_tokens = {}  # token -> {backup, bearer, expires}
        self.downloads = []        # [{backup, bytes, sha256}] as served
        self.activity = []
        self.failed_logins = {}
        self.max_failed_logins = 5
        self.mailbox = {}
        self.heartbeats = []
        self.nonces = set()
        self.manifest = default_manifest()
        self.faults = []
        self.log = []
        self.clock_offset = 0.0

    def now(self):
        return time.time() + self.clock_offset


class Answer:
    def __init__(self, status, body=b"", headers=None, content_type="application/json"):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.headers = list(headers or [])
        if content_type and self.body and not any(n.lower() == "content-type" for n, _ in self.headers):
            self.headers.append(("Content-Type", content_type))
        self.huge_bytes = 0
        self.chunked = False
        self.drip_ms = 0
        self.backup = None         # a backup file served block by block


def json_answer(status, value, headers=None):
    return Answer(status, json.dumps(value), headers)


def error(status, text):
    return json_answer(status, {"error": text})


def user_json(user, keys):
    out = {}
    for ours, theirs in keys:
        if ours in user:
            out[theirs] = user[ours]
    return out


DESKTOP_USER_KEYS = [("id", "id"), ("email", "email"), ("name", "name"), ("avatar", "avatar"),
                     ("discord_avatar", "discord_avatar"), ("discord_linked", "discord_linked")]
ME_USER_KEYS = [("id", "id"), ("email", "email"), ("name", "name"),
                ("avatar", "displayAvatarUrl"), ("discord_avatar", "discordAvatarUrl"),
                ("discord_linked", "discordLinked")]


class Service:
    """The service's own paths, over the shared state."""

    def __init__(self, state, domain, port):
        self.state = state
        self.domain = domain
        self.port = port

    # -- helpers, called with the state's lock held

    def bearer_user(self, headers):
        value = header(headers, "authorization")
        if value is None or not value.startswith("Bearer "):
            return None
        entry = self.state.tokens.get(value[len("Bearer "):])
        if entry is None or entry["revoked"]:
            return None
        return self.state.users.get(entry["email"])

    def cookie_user(self, headers):
        for name, value in headers:
            if name.lower() != "cookie":
                continue
            for part in value.split(";"):
                key, _, sid = part.strip().partition("=")
                if key == "sid" and sid in self.state.sessions:
                    return self.state.users.get(self.state.sessions[sid])
        return None

    def refused_too_often(self, email):
        return self.state.failed_logins.get(email, 0) >= self.state.max_failed_logins

    def check_password(self, email, password):
        user = self.state.users.get(email)
        if user is None or user.get("password") != password:
            self.state.failed_logins[email] = self.state.failed_logins.get(email, 0) + 1
            return None
        self.state.failed_logins.pop(email, None)
        return user

    def owned_databases(self, user):
        return [d for d in self.state.databases if d.get("owner") == user["email"]]

    # -- endpoints

    def answer(self, method, path, query, headers, body):
        routes = {
            ("POST", "/api/auth/desktop/initiate"): self.initiate,
            ("POST", "/api/auth/desktop/confirm"): self.confirm,
            ("POST", "/api/auth/login"): self.login,
            ("GET", "/api/config/database/list"): self.database_list,
            ("GET", "/api/v2/me"): self.me,
            ("GET", "/api/v2/databases"): self.v2_databases,
            ("POST", "/api/v2/app/device/heartbeat"): self.heartbeat,
            ("GET", "/api/app/sql/update/latest"): self.manifest,
        }
        routes.update({
            ("GET", "/api/v2/backups"): self.v2_backups,
            ("POST", "/api/v2/databases/test"): self.test_database,
            ("POST", "/api/v2/databases"): self.register_database,
            ("POST", "/api/v2/emergency-backup"): self.emergency_backup,
            ("GET", "/api/v2/activity"): lambda h, b: self.activity(h, query),
        })
        handler = routes.get((method, path))
        if handler is not None:
            return handler(headers, body)
        parts = path.split("/")
        if method == "GET" and len(parts) == 6 and parts[1:4] == ["api", "config", "database"] \
                and parts[5] == "details":
            return self.database_details(headers, unquote(parts[4]))
        if len(parts) == 5 and parts[1:4] == ["api", "v2", "databases"]:
            if method == "GET":
                return self.v2_database(headers, unquote(parts[4]))
            if method == "PUT":
                return self.update_database(headers, unquote(parts[4]), body)
        if method == "POST" and len(parts) == 5 and parts[1:3] == ["api", "backups"] \
                and parts[4] == "report":
            return self.report(headers, unquote(parts[3]), body)
        if len(parts) >= 6 and parts[1:4] == ["api", "v2", "backups"] and parts[5] == "download":
            backup_id = unquote(parts[4])
            if method == "POST" and len(parts) == 7 and parts[6] == "request":
                return self.download_request(headers, backup_id, body)
            if method == "POST" and len(parts) == 7 and parts[6] == "confirm":
                return self.download_confirm(headers, backup_id, body)
            if method == "GET" and len(parts) == 6:
                return self.download(headers, backup_id)
        return error(404, "Not found")

    # -- the account's data

    def owned_backup(self, user, backup_id):
        for b in self.state.backups:
            if b.get("owner") == user["email"] and str(b.get("id")) == backup_id:
                return b
        return None

    def owned_database(self, user, database_id):
        for d in self.owned_databases(user):
            if str(d["id"]) == database_id:
                return d
        return None

    def log_activity(self, user, kind, headers, backup=None):
        entry = {
            "id": str(uuid.uuid4()), "type": kind,
            "occurred_at": datetime.datetime.fromtimestamp(
                self.state.now(), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "ip_address": "127.0.0.1", "success": True,
            "backup_id": None, "database_name": None,
            "client_label": "Tessarond SQL",
            "device_summary": header(headers, "x-tessarond-device") or
            header(headers, "user-agent") or "",
            "session_summary": None,
        }
        if backup is not None:
            if isinstance(backup.get("id"), int):
                entry["backup_id"] = backup["id"]
            entry["database_name"] = backup.get("database_name")
        self.state.activity.append((user["email"], entry))

    def v2_backups(self, headers, body):
        user = self.bearer_user(headers)
        if user is None:
            return error(401, "Token inválido")
        backups = [{k: v for k, v in b.items() if k not in BACKUP_FILE_KEYS}
                   for b in self.state.backups if b.get("owner") == user["email"]]
        return json_answer(200, {"data": {"backups": backups}})

    def v2_database(self, headers, database_id):
        user = self.bearer_user(headers)
        if user is None:
            return error(401, "Token inválido")
        d = self.owned_database(user, database_id)
        if d is None:
            return error(404, "Base de datos no encontrada")
        port = d.get("port", 3306)
        return json_answer(200, {"data": {
            "dbHost": d.get("host"), "dbPort": str(port) if isinstance(port, int) else port,
            "dbUser": d.get("user"), "dbPassword": d.get("password"), "dbName": d.get("dbName"),
            "name": d.get("name"), "type": d.get("type")}})

    def test_database(self, headers, body):
        if self.bearer_user(headers) is None:
            return error(401, "Token inválido")
        request = parse_body(body)
        if not request.get("dbHost") or not request.get("dbUser"):
            return error(400, "Faltan datos de conexión")
        return json_answer(200, {"data": {"message": "Conexión exitosa desde Tessarond"}})

    def registration(self, request):
        port = request.get("dbPort")
        fields = ("backupSchedule", "dbHost", "dbName", "dbPassword", "dbType", "dbUser", "name")
        if not isinstance(port, int) or any(not isinstance(request.get(k), str) for k in fields):
            return None
        return {"name": request["name"], "type": request["dbType"], "host": request["dbHost"],
                "port": port, "user": request["dbUser"], "password": request["dbPassword"],
                "dbName": request["dbName"], "schedule": request["backupSchedule"]}

    def register_database(self, headers, body):
        user = self.bearer_user(headers)
        if user is None:
            return error(401, "Token inválido")
        settings = self.registration(parse_body(body))
        if settings is None:
            return error(422, "Datos de registro incompletos")
        if len(self.owned_databases(user)) >= self.state.quota["max_databases"]:
            return error(403, "Has alcanzado el límite de bases de datos de tu plan")
        settings.update({"owner": user["email"], "id": str(uuid.uuid4()), "is_active": True,
                         "created_at": datetime.datetime.fromtimestamp(
                             self.state.now(), datetime.timezone.utc).strftime(
                                 "%Y-%m-%dT%H:%M:%SZ")})
        self.state.databases.append(settings)
        return json_answer(201, {"data": {"message": "Base de datos registrada", "id": settings["id"]}})

    def update_database(self, headers, database_id, body):
        user = self.bearer_user(headers)
        if user is None:
            return error(401, "Token inválido")
        d = self.owned_database(user, database_id)
        if d is None:
            return error(404, "Base de datos no encontrada")
        settings = self.registration(parse_body(body))
        if settings is None:
            return error(422, "Datos de registro incompletos")
        d.update(settings)
        return json_answer(200, {"data": {"message": "Configuración actualizada"}})

    def emergency_backup(self, headers, body):
        user = self.bearer_user(headers)
        if user is None:
            return error(401, "Token inválido")
        ids = parse_body(body).get("databaseIds")
        if not isinstance(ids, list) or len(ids) != 1 or not isinstance(ids[0], str):
            return error(400, "databaseIds inválido")
        if self.owned_database(user, ids[0]) is None:
            return error(404, "Base de datos no encontrada")
        last = self.state.emergencies.get(ids[0])
        if last is not None and self.state.now() - last < EMERGENCY_COOLDOWN:
            return json_answer(429, {"error": "Ya solicitaste un backup de emergencia.",
                                     "cooldown": True, "code": "COOLDOWN_ACTIVE"})
        self.state.emergencies[ids[0]] = self.state.now()
        return json_answer(200, {"data": {"message": "Backup de emergencia en cola"}})

    def report(self, headers, backup_id, body):
        user = self.bearer_user(headers)
        if user is None:
            return error(401, "Token inválido")
        if self.owned_backup(user, backup_id) is None:
            return error(404, "Backup no encontrado")
        self.state.reports.append({"backup": backup_id, "reason": parse_body(body).get("reason")})
        return json_answer(200, {"ok": True})

    def download_request(self, headers, backup_id, body):
        user = self.bearer_user(headers)
        if user is None:
            return json_answer(401, {"message": "Token inválido"})
        if self.owned_backup(user, backup_id) is None:
            return json_answer(404, {"message": "Backup no encontrado"})
        verification = str(uuid.uuid4())
        code = f"{secrets.randbelow(1_000_000):06d}"
        self.state.download_verifications[verification] = {
            "backup": backup_id, "email": user["email"], "code": code,
            "expires": self.state.now() + VERIFICATION_LIFETIME}
        self.state.mailbox.setdefault(user["email"], []).append(code)
        email = user["email"]
        return json_answer(200, {"data": {"verification_id": verification,
                                          "email_hint": email[0] + "***" + email[email.find("@"):]}})

    def download_confirm(self, headers, backup_id, body):
        user = self.bearer_user(headers)
        if user is None:
            return json_answer(401, {"message": "Token inválido"})
        request = parse_body(body)
        verification = self.state.download_verifications.get(request.get("verification_id"))
        if verification is None or verification["backup"] != backup_id \
                or self.state.now() > verification["expires"]:
            return json_answer(400, {"message": "Verificación no encontrada o caducada"})
        if request.get("code") != verification["code"]:
            return json_answer(400, {"message": "Código incorrecto"})
        del self.state.download_verifications[request["verification_id"]]
        token = "dl_" + secrets.token_hex(16)
        self.state.download_tokens[token] = {
            "backup": backup_id, "bearer": header(headers, "authorization"),
            "expires": self.state.now() + DOWNLOAD_TOKEN_LIFETIME}
        return json_answer(200, {"data": {"download_token": token}})

    def download(self, headers, backup_id):
        user = self.bearer_user(headers)
        if user is None:
            return json_answer(401, {"message": "Token inválido"})
        entry = self.state.download_tokens.pop(header(headers, "x-download-token") or "", None)
        if entry is None or entry["backup"] != backup_id \
                or entry["bearer"] != header(headers, "authorization") \
                or self.state.now() > entry["expires"]:
            return json_answer(403, {"message": "Token de descarga inválido o caducado"})
        backup = self.owned_backup(user, backup_id)
        if backup is None:
            return json_answer(404, {"message": "Backup no encontrado"})
        self.log_activity(user, "download", headers, backup)
        extra = []
        if backup.get("content_disposition") is not None:
            extra.append(("Content-Disposition", backup["content_disposition"]))
        answer = Answer(200, b"", extra, content_type="application/octet-stream")
        answer.backup = {"id": backup_id, "content": base64.b64decode(backup["content"])
                         if "content" in backup else None,
                         "size": backup.get("size_bytes", 0), "cut_after": backup.get("cut_after"),
                         "drip_ms": backup.get("drip_ms", 0), "state": self.state}
        return answer

    def activity(self, headers, query):
        user = self.bearer_user(headers)
        if user is None:
            return json_answer(401, {"message": "No autenticado"})
        page = int(query.get("page", ["1"])[0])
        limit = int(query.get("limit", ["15"])[0])
        kind = query.get("type", [None])[0]
        items = [e for owner, e in reversed(self.state.activity)
                 if owner == user["email"] and (kind is None or e["type"] == kind)]
        pages = max(1, (len(items) + limit - 1) // limit)
        return json_answer(200, {"data": {"items": items[(page - 1) * limit:page * limit],
                                          "total": len(items), "page": page, "totalPages": pages}})

    def initiate(self, headers, body):
        request = parse_body(body)
        email = request.get("email", "")
        if self.refused_too_often(email):
            return error(429, "Too many attempts")
        user = self.check_password(email, request.get("password"))
        if user is None:
            return error(401, "Credenciales inválidas")
        verification = str(uuid.uuid4())
        code = f"{secrets.randbelow(1_000_000):06d}"
        self.state.verifications[verification] = {
            "email": email, "code": code, "state": "pending",
            "expires": self.state.now() + VERIFICATION_LIFETIME,
        }
        self.state.mailbox.setdefault(email, []).append(code)
        return json_answer(200, {"verification_id": verification,
                                 "user": user_json(user, DESKTOP_USER_KEYS)})

    def confirm(self, headers, body):
        request = parse_body(body)
        verification = self.state.verifications.get(request.get("verification_id"))
        if verification is None or verification["state"] == "confirmed" \
                or self.state.now() > verification["expires"]:
            return error(400, "Verificación no encontrada o caducada")
        code = request.get("code")
        if code == "":
            # The poll and the confirmation after a web approval both ask
            # with an empty code: an approval stays good until it expires.
            if verification["state"] != "approved":
                return json_answer(200, {"ok": False, "pending": True})
        elif code != verification["code"]:
            return json_answer(400, {"ok": False, "error": "Código incorrecto"})
        else:
            verification["state"] = "confirmed"
        token = "tsr_" + secrets.token_hex(24)
        self.state.tokens[token] = {"email": verification["email"], "revoked": False}
        user = self.state.users[verification["email"]]
        self.log_activity(user, "login", headers)
        return json_answer(200, {"ok": True, "api_token": token,
                                 "user": user_json(user, DESKTOP_USER_KEYS)})

    def login(self, headers, body):
        request = parse_body(body)
        email = request.get("email", "")
        if self.refused_too_often(email):
            return error(429, "Too many attempts")
        user = self.check_password(email, request.get("password"))
        if user is None:
            return error(401, "Credenciales incorrectas")
        sid = secrets.token_hex(16)
        self.state.sessions[sid] = email
        return json_answer(200, {"ok": True},
                           [("Set-Cookie", f"sid={sid}; Path=/; Secure; HttpOnly")])

    def database_list(self, headers, body):
        user = self.cookie_user(headers)
        if user is None:
            return error(401, "No autenticado")
        return json_answer(200, {"databases": [{"id": d["id"], "name": d.get("name")}
                                               for d in self.owned_databases(user)]})

    def database_details(self, headers, database_id):
        user = self.cookie_user(headers)
        if user is None:
            return error(401, "No autenticado")
        for d in self.owned_databases(user):
            if str(d["id"]) == database_id:
                port = d.get("port", 3306)
                reply = {"dbHost": d.get("host"), "dbPort": str(port) if isinstance(port, int) else port,
                         "dbUser": d.get("user"), "dbPassword": d.get("password"),
                         "dbName": d.get("dbName"), "name": d.get("name"), "type": d.get("type")}
                for key, value in d.get("details", {}).items():
                    if value is None:
                        reply.pop(key, None)
                    else:
                        reply[key] = value
                return json_answer(200, reply)
        return error(404, "Base de datos no encontrada")

    def me(self, headers, body):
        user = self.bearer_user(headers)
        if user is None:
            return error(401, "Token inválido")
        return json_answer(200, {"data": {"user": user_json(user, ME_USER_KEYS)}})

    def v2_databases(self, headers, body):
        user = self.bearer_user(headers)
        if user is None:
            return error(401, "Token inválido")
        owned = self.owned_databases(user)
        return json_answer(200, {"data": {
            "databases": [{"id": d["id"], "name": d.get("name"), "db_type": d.get("type"),
                           "is_active": d.get("is_active", True),
                           "created_at": d.get("created_at", "2024-01-01T00:00:00Z")} for d in owned],
            "quota": {"max_databases": self.state.quota["max_databases"],
                      "current_count": len(owned),
                      "can_add_more": len(owned) < self.state.quota["max_databases"],
                      "has_active_plan": self.state.quota["has_active_plan"],
                      "plan_name": self.state.quota["plan_name"]},
        }})

    def heartbeat(self, headers, body):
        request = parse_body(body)
        record = {key: request.get(key) for key in
                  ("app_version", "device_id", "nonce", "os", "pc_name", "public_key", "timestamp")}
        record["authorization"] = header(headers, "authorization")
        record["user_agent"] = header(headers, "user-agent")
        record["verified"] = verify_heartbeat(request)
        timestamp = request.get("timestamp")
        record["fresh"] = isinstance(timestamp, int) and not isinstance(timestamp, bool) \
            and abs(timestamp - self.state.now()) <= HEARTBEAT_SKEW
        record["nonce_reused"] = request.get("nonce") in self.state.nonces
        self.state.nonces.add(request.get("nonce"))
        self.state.heartbeats.append(record)
        if record["verified"] and record["fresh"] and not record["nonce_reused"]:
            return json_answer(200, {"ok": True})
        return Answer(401, "invalid heartbeat", content_type="text/plain")

    def manifest(self, headers, body):
        return json_answer(200, self.state.manifest)


def header(headers, name):
    for key, value in headers:
        if key.lower() == name:
            return value
    return None


def parse_body(body):
    try:
        value = json.loads(body.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return {}
    return value if isinstance(value, dict) else {}


def verify_heartbeat(request):
    try:
        message = "v1|{}|{}|{}|{}|{}|{}".format(
            request["device_id"], request["timestamp"], request["nonce"], request["pc_name"],
            request["os"], request["app_version"])
        key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(request["public_key"]))
        key.verify(bytes.fromhex(request["signature"]), message.encode("utf-8"))
        return True
    except (KeyError, ValueError, TypeError, InvalidSignature):
        return False


class Control:
    """The /__test/ paths."""

    def __init__(self, state, service):
        self.state = state
        self.service = service

    def answer(self, method, path, query, body):
        request = parse_body(body)
        s = self.state
        if method == "POST" and path == "/__test/reset":
            s.reset()
            return json_answer(200, {"ok": True})
        if method == "POST" and path == "/__test/seed":
            for user in request.get("users", []):
                s.users[user["email"]] = user
            s.databases.extend(request.get("databases", []))
            s.backups.extend(request.get("backups", []))
            s.quota.update(request.get("quota", {}))
            for owner, entry in request.get("activity", []):
                s.activity.append((owner, entry))
            for token in request.get("tokens", []):
                s.tokens[token["token"]] = {"email": token["email"], "revoked": False}
            if "manifest" in request:
                s.manifest = request["manifest"]
            if "max_failed_logins" in request:
                s.max_failed_logins = request["max_failed_logins"]
            return json_answer(200, {"ok": True})
        if method == "GET" and path == "/__test/log":
            return json_answer(200, {"requests": s.log})
        if method == "POST" and path == "/__test/fault":
            s.faults.append(request)
            return json_answer(200, {"ok": True})
        if method == "POST" and path == "/__test/clock":
            if "set" in request:
                s.clock_offset = request["set"] - time.time()
            s.clock_offset += request.get("advance", 0)
            return json_answer(200, {"now": int(s.now())})
        if method == "GET" and path == "/__test/mailbox":
            email = query.get("email", [""])[0]
            return json_answer(200, {"codes": s.mailbox.get(email, [])})
        if method == "POST" and path == "/__test/approve":
            verification = s.verifications.get(request.get("verification_id"))
            if verification is None:
                return error(404, "no such verification")
            verification["state"] = "approved"
            return json_answer(200, {"ok": True})
        if method == "POST" and path == "/__test/revoke":
            if request.get("token") in s.tokens:
                s.tokens[request["token"]]["revoked"] = True
            return json_answer(200, {"ok": True})
        if method == "GET" and path == "/__test/tokens":
            return json_answer(200, {"tokens": list(s.tokens)})
        if method == "GET" and path == "/__test/state":
            return json_answer(200, {"databases": s.databases, "reports": s.reports,
                                     "emergencies": list(s.emergencies),
                                     "downloads": s.downloads})
        if method == "GET" and path == "/__test/heartbeats":
            return json_answer(200, {"heartbeats": s.heartbeats})
        return error(404, "no such control path")


def take_fault(state, method, path):
    for fault in state.faults:
        if fault.get("route") != f"{method} {path}":
            continue
        times = fault.get("times")
        if times is not None:
            if times <= 0:
                continue
            fault["times"] = times - 1
        return fault
    return None


def scripted_answer(fault, service, target):
    if fault.get("redirect"):
        location = f"https://{OTHER_NAME}:{service.port}{target}"
        return Answer(302, "moved", [("Location", location)], content_type="text/plain")
    if "huge_bytes" in fault:
        answer = Answer(fault.get("status", 200), b"", fault.get("headers"))
        answer.huge_bytes = fault["huge_bytes"]
        answer.chunked = fault.get("chunked", False)
        return answer
    status = fault.get("status", 200)
    headers = [tuple(h) for h in fault.get("headers", [])]
    if "json" in fault:
        answer = json_answer(status, fault["json"], headers)
    else:
        answer = Answer(status, fault.get("body", ""), headers, content_type="text/html")
    answer.drip_ms = fault.get("drip_ms", 0)
    return answer


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        raw = self.request
        try:
            conn = self.server.tls.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            return
        reader = conn.makefile("rb")
        try:
            while self.serve_one(conn, reader):
                pass
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                reader.close()
                conn.close()
            except OSError:
                pass

    def serve_one(self, conn, reader):
        line = reader.readline(65537)
        if not line:
            return False
        try:
            method, target, version = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
        except ValueError:
            return False
        headers = []
        while True:
            h = reader.readline(65537)
            if h in (b"\r\n", b"\n", b""):
                break
            name, _, value = h.decode("latin-1").rstrip("\r\n").partition(":")
            headers.append((name, value.lstrip(" \t")))
        body = read_body(reader, headers)
        split = urlsplit(target)
        path, query = split.path, parse_qs(split.query)
        state = self.server.state

        if path.startswith(CONTROL_PREFIX):
            with state.lock:
                answer = self.server.control.answer(method, path, query, body)
            return write_answer(conn, answer)

        with state.lock:
            state.log.append({
                "method": method, "target": target, "version": version, "at": time.time(),
                "headers": [[n, v] for n, v in headers],
                "body": body.decode("utf-8", "replace"),
                "body_base64": base64.b64encode(body).decode(),
            })
            fault = take_fault(state, method, path)
        if fault is not None and fault.get("delay_ms"):
            time.sleep(fault["delay_ms"] / 1000)
        if fault is not None and fault.get("reset"):
            # An abortive close: the peer sees a reset, not an answer.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            return False
        answers_itself = fault is not None and any(
            k in fault for k in ("status", "json", "body", "redirect", "huge_bytes"))
        if answers_itself:
            answer = scripted_answer(fault, self.server.service, target)
        else:
            with state.lock:
                answer = self.server.service.answer(method, path, query, headers, body)
        return write_answer(conn, answer)


def read_body(reader, headers):
    length = header(headers, "content-length")
    if length is not None:
        return reader.read(int(length)) if int(length) > 0 else b""
    if (header(headers, "transfer-encoding") or "").lower() == "chunked":
        body = b""
        while True:
            size = int(reader.readline().strip().split(b";")[0], 16)
            if size == 0:
                reader.readline()
                return body
            body += reader.read(size)
            reader.readline()
    return b""


def write_answer(conn, answer):
    reason = REASONS.get(answer.status, "")
    head = [f"HTTP/1.1 {answer.status} {reason}"]
    head += [f"{n}: {v}" for n, v in answer.headers]
    if answer.backup is not None:
        return write_backup(conn, head, answer.backup)
    if answer.chunked:
        head.append("Transfer-Encoding: chunked")
    else:
        size = answer.huge_bytes or len(answer.body)
        head.append(f"Content-Length: {size}")
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
    if answer.huge_bytes:
        block = b"x" * 65536
        left = answer.huge_bytes
        while left > 0:
            piece = block[:min(left, len(block))]
            conn.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if answer.chunked else piece)
            left -= len(piece)
        if answer.chunked:
            conn.sendall(b"0\r\n\r\n")
    elif answer.drip_ms and answer.body:
        for i in range(len(answer.body)):
            conn.sendall(answer.body[i:i + 1])
            time.sleep(answer.drip_ms / 1000)
    else:
        conn.sendall(answer.body)
    return True


def backup_blocks(backup):
    if backup["content"] is not None:
        data = backup["content"]
        for at in range(0, len(data), BLOCK):
            yield data[at:at + BLOCK]
        return
    left = backup["size"]
    index = 0
    while left > 0:
        block = (struct.pack("<Q", index) + FILLER)[:min(left, BLOCK)]
        yield block
        left -= len(block)
        index += 1


def write_backup(conn, head, backup):
    size = len(backup["content"]) if backup["content"] is not None else backup["size"]
    head.append(f"Content-Length: {size}")
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
    digest = hashlib.sha256()
    sent = 0
    cut = backup["cut_after"]
    for block in backup_blocks(backup):
        if cut is not None and sent + len(block) > cut:
            block = block[:cut - sent]
            conn.sendall(block)
            sent += len(block)
            return False
        conn.sendall(block)
        digest.update(block)
        sent += len(block)
        if backup["drip_ms"]:
            time.sleep(backup["drip_ms"] / 1000)
    with backup["state"].lock:
        backup["state"].downloads.append(
            {"backup": backup["id"], "bytes": sent, "sha256": digest.hexdigest()})
    return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--domain", required=True)
    args = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(os.path.join(args.dir, "cert.pem"), os.path.join(args.dir, "key.pem"))
    tls.set_alpn_protocols(["http/1.1"])

    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    server.tls = tls
    server.state = State()
    server.service = Service(server.state, args.domain, port)
    server.control = Control(server.state, server.service)

    # The pid first: whoever sees the port may stop the server at once.
    for name, value in (("pid", os.getpid()), ("port", port)):
        path = os.path.join(args.dir, name)
        with open(path + ".tmp", "w") as out:
            out.write(f"{value}\n")
        os.rename(path + ".tmp", path)
    server.serve_forever()


if __name__ == "__main__":
    main()
