#!/usr/bin/env bash
# Makes the test code-signing certificates: one throw-away root and, for each line of SPECS (the
# signer table with its subjects filled in, as "fixture_tool.py signers" writes it)
# ("id<TAB>openssl subject<TAB>not-before<TAB>not-after[<TAB>value]"), a leaf key and a chain file
# (leaf, root). With a fifth field, the '#' in that subject value becomes a NUL byte.
#   make_test_certs.sh OUTDIR SPECS FIXTURE_TOOL
# Everything is made anew in OUTDIR inside the build tree; no key leaves it.
set -euo pipefail
out=$1
specs=$2
tool=$3
mkdir -p "$out"
cd "$out"
rm -rf ca-db
mkdir ca-db
: > ca-db/index.txt
echo 1000 > ca-db/serial

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 7300 -keyout ca.key -out ca.pem \
  -subj "/C=CN/O=Corvane Test Root/CN=Corvane Test Root CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null

cat > ca.cnf <<CNF
[ca]
default_ca = test_ca
[test_ca]
database = $out/ca-db/index.txt
new_certs_dir = $out/ca-db
serial = $out/ca-db/serial
certificate = $out/ca.pem
private_key = $out/ca.key
default_md = sha256
policy = keep_subject
unique_subject = no
email_in_dn = no
[keep_subject]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = optional
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

while IFS=$'\t' read -r id subject not_before not_after nul_value; do
  [ -n "$id" ] || continue
  openssl req -new -newkey rsa:2048 -nodes -keyout "$id.key" -out "$id.csr" -subj "$subject" \
    2>/dev/null
  openssl ca -batch -config ca.cnf -extensions leaf -preserveDN -notext \
    -startdate "$not_before" -enddate "$not_after" -in "$id.csr" -out "$id.crt" 2>/dev/null
  if [ -n "$nul_value" ]; then
    python3 "$tool" nul-cn "$id.crt" ca.key "$nul_value"
  fi
  cat "$id.crt" ca.pem > "$id.chain.pem"
  rm -f "$id.csr"
done < "$specs"
