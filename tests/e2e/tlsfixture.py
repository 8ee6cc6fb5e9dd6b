"""Certificates and TLS boards for the https tests.

The tests' own certificate authority lives in the build tree (made once, kept for later runs) and
is trusted in the test Wine prefix's current-user Root store by trust_test_ca.exe, a small program
of the test tree. Only that prefix trusts it, and its key never leaves the build tree. Server
certificates are made per test from it (a good one, one for another name, an expired one); a
second authority, made afresh and never trusted, signs the untrusted one.
"""
import datetime
import fcntl
import ipaddress
import os
import ssl
import subprocess
import sys
import tempfile
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from hostsim import BUILD, SOURCE, WINE_RUN, LoopbackListener, winpath

sys.path.insert(0, os.path.join(SOURCE, "examples", "samplebbs"))
from samplebbs import SampleBBS  # noqa: E402

HOST = "localhost"  # the name the boards are addressed by, and their certificates carry
CA_DIR = os.path.join(BUILD, "test-tls")
_lock = threading.Lock()
_trusted = False


def _now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


class Authority:
    def __init__(self, name, key=None, cert=None):
        self.key = key or ec.generate_private_key(ec.SECP256R1())
        if cert is None:
            subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
            cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
                    .public_key(self.key.public_key()).serial_number(x509.random_serial_number())
                    .not_valid_before(_now() - datetime.timedelta(days=1))
                    .not_valid_after(_now() + datetime.timedelta(days=3650))
                    .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
                    .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                                 content_commitment=False, key_encipherment=False,
                                                 data_encipherment=False, key_agreement=False,
                                                 encipher_only=False, decipher_only=False), critical=True)
                    .add_extension(x509.SubjectKeyIdentifier.from_public_key(self.key.public_key()), critical=False)
                    .sign(self.key, hashes.SHA256()))
        self.cert = cert

    def issue(self, names=(HOST,), days=(-1, 365)):
        """A server certificate for `names` valid from now + days[0] to now + days[1]; returns the
        PEM of the certificate and its key."""
        key = ec.generate_private_key(ec.SECP256R1())
        alt = [x509.IPAddress(ipaddress.ip_address(n)) if n[0].isdigit() else x509.DNSName(n) for n in names]
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, names[0])]))
                .issuer_name(self.cert.subject).public_key(key.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(_now() + datetime.timedelta(days=days[0]))
                .not_valid_after(_now() + datetime.timedelta(days=days[1]))
                .add_extension(x509.SubjectAlternativeName(alt), critical=False)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(self.key.public_key()),
                               critical=False)
                .sign(self.key, hashes.SHA256()))
        return (cert.public_bytes(serialization.Encoding.PEM),
                key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def test_authority():
    """The tests' own authority, made once in the build tree and trusted in the test prefix."""
    global _trusted
    os.makedirs(CA_DIR, exist_ok=True)
    # Test processes running side by side make the authority once and all use that one.
    with _lock, open(os.path.join(CA_DIR, ".lock"), "w") as lock_file:
        fcntl.flock(lock_file, fcntl.LOCK_EX)
        cert_path, key_path = os.path.join(CA_DIR, "ca.pem"), os.path.join(CA_DIR, "ca.key")
        if os.path.exists(cert_path) and os.path.exists(key_path):
            with open(cert_path, "rb") as f:
                cert = x509.load_pem_x509_certificate(f.read())
            with open(key_path, "rb") as f:
                key = serialization.load_pem_private_key(f.read(), None)
            ca = Authority(None, key, cert)
        else:
            ca = Authority("Qarn Test CA (trusted only in the test prefix)")
            with open(key_path, "wb") as f:
                f.write(ca.key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()))
            with open(cert_path, "wb") as f:
                f.write(ca.cert.public_bytes(serialization.Encoding.PEM))
        if not _trusted:
            der = os.path.join(CA_DIR, "ca.der")
            with open(der, "wb") as f:
                f.write(ca.cert.public_bytes(serialization.Encoding.DER))
            out = subprocess.run([WINE_RUN, os.path.join(BUILD, "tests", "trust_test_ca.exe"), winpath(der)],
                                 capture_output=True, timeout=120)
            if b"trusted" not in out.stdout:
                raise RuntimeError("the test CA could not be trusted: %r %r" % (out.stdout, out.stderr))
            _trusted = True
        return ca


def server_context(cert_pem, key_pem, versions=(ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.MAXIMUM_SUPPORTED)):
    """A server context for the certificate; records the SNI names it is asked for in .names."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version, context.maximum_version = versions
    if versions[1] < ssl.TLSVersion.TLSv1_2:
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    tmp = tempfile.mkdtemp(prefix="qarn-tls-")
    cert_path, key_path = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert_pem)
    with open(key_path, "wb") as f:
        f.write(key_pem)
    context.load_cert_chain(cert_path, key_path)
    context.names = []
    context.sni_callback = lambda sslsock, name, ctx: context.names.append(name)
    return context


def tls_board(cert_pem, key_pem, **kwargs):
    """The sample board over TLS, addressed as https://localhost:port/."""
    context = server_context(cert_pem, key_pem, **kwargs)
    bbs = SampleBBS(ssl_context=context, host=HOST).start()
    bbs.context = context
    return bbs


class PlainListener(LoopbackListener):
    """Takes connections and records every byte it is sent, answering nothing; a TLS client meets
    it where it expected a TLS server."""

    def handle(self, conn):
        threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        data = bytearray()
        self.received.append(data)  # one per connection
        conn.settimeout(10)
        with conn:
            try:
                while len(data) < 65536:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                    if len(data) >= 5 and len(data) >= 5 + int.from_bytes(data[3:5], "big"):
                        # A whole first record: answer as an HTTP server on the wrong port would.
                        conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                        break
            except OSError:
                pass
