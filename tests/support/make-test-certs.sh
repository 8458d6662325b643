#!/bin/sh
# Makes the certificates of the HTTPS tests in <dir>: a test CA (ca.pem, the
# only thing the tests trust, through SSL_CERT_FILE), and server
# certificates signed by it for 127.0.0.1 and localhost (localhost.*) and
# for another name (wrong-name.*), plus one the CA never signed (untrusted.*).
# Usage: make-test-certs.sh <dir>
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -days 3650 -subj "/CN=Velderhop test CA" -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# <name> <subjectAltName> <issuer key> <issuer cert>
leaf() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$4" -CAkey "$3" -CAcreateserial -days 3650 -extfile "$1.ext" \
    -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
leaf localhost "DNS:localhost,IP:127.0.0.1" ca.key ca.pem
leaf wrong-name "DNS:wrong.example" ca.key ca.pem

key other-ca.key
openssl req -x509 -new -key other-ca.key -days 3650 -subj "/CN=Unknown CA" -out other-ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
leaf untrusted "DNS:localhost,IP:127.0.0.1" other-ca.key other-ca.pem
