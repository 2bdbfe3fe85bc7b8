#!/bin/sh
# Builds the template of the engine's RV5 tests: a storage stand-in store (a copy of the RV5
# agent tests' template store: node RV5NODE, password "secret") holding the RV5 library's
# generated password, and an RV5 stand-in home with the instance INST1 (user "kyvuser", password
# "pw1"), the database KYVDB archiving its logs to the storage server, and the mail table
# spaces MAILTS1, MAILTS2 and MAILTS3 (ids 5, 6, 7, class "mail") with one member each.
# Usage: make-template.sh RV5ADMIN SOURCE_STORE OUTPUT_DIR STORAGE_LIBDIR
set -eu
rv5admin=$1
source_store=$2
out=$3
export LD_LIBRARY_PATH="$4"
rm -rf "$out"
mkdir -p "$out/rv5"
cp -R "$source_store" "$out/store"
printf 'NODENAME RV5NODE\nPASSWORDACCESS GENERATE\nSTOREDIR %s\n' "$out/store" > "$out/qrt.opt"
export RV5_STANDIN_HOME="$out/rv5" QRTI_CONFIG="$out/qrt.opt" QRTI_DIR="$out" ASAN_OPTIONS=detect_leaks=0
"$rv5admin" init INST1 > /dev/null
echo pw1 | "$rv5admin" user add kyvuser > /dev/null
"$rv5admin" db create KYVDB --logmode VKR > /dev/null
for space in MAILTS1 MAILTS2 MAILTS3; do
    "$rv5admin" ts create KYVDB "$space" --dir --class mail > /dev/null
    "$rv5admin" put KYVDB "$space" "$space.qfb" --kb 64 > /dev/null
done
echo secret | "$rv5admin" vendor-logon > /dev/null
rm -f "$out/rv5/INST1/calls.log"
touch "$out/done"
