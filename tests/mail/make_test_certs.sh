#!/bin/sh
# Makes a throw-away test CA and the server certificates of the mail tests in
# folder $1 ($2, when given, is one more IP address of good.pem):
#   ca.pem                the CA the client is told to trust (SSL_CERT_FILE)
#   good.pem/.key         localhost and 127.0.0.1, signed by ca.pem
#   unknown.pem/.key      the same names, signed by a CA nobody trusts
#   wronghost.pem/.key    signed by ca.pem, for wrong.example only
#   expired.pem/.key      signed by ca.pem, valid in 2020 only
set -eu
dir=$1
extra=${2:+,IP:$2}
mkdir -p "$dir"
cd "$dir"

subj() { printf '/CN=%s' "$1"; }

make_ca() { # name
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "$(subj "Sendora test $1")" \
    -keyout "$1.key" -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
}

# name ca san [startdate enddate]
make_cert() {
  cat > "$1.ext" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$3
EXT
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "$(subj "$1")" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  if [ $# -ge 5 ]; then
    # Only "openssl ca" can date a certificate into the past.
    mkdir -p "ca-$2"
    : > "ca-$2/index.txt"
    cat > "ca-$2/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = ca-$2/index.txt
new_certs_dir = ca-$2
certificate = $2.pem
private_key = $2.key
default_md = sha256
policy = any
copy_extensions = none
rand_serial = yes
[any]
commonName = supplied
CNF
    openssl ca -batch -notext -config "ca-$2/ca.cnf" -in "$1.csr" -out "$1.pem" \
      -startdate "$4" -enddate "$5" -extfile "$1.ext" 2>/dev/null
  else
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
      -sha256 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  fi
}

make_ca ca
make_ca stranger
make_cert good ca "DNS:localhost,IP:127.0.0.1$extra"
make_cert unknown stranger "DNS:localhost,IP:127.0.0.1"
make_cert wronghost ca "DNS:wrong.example"
make_cert expired ca "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20200201000000Z
