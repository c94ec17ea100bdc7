#!/usr/bin/env bash
# completion_test.sh <reflasher-cli> <completion file>: completes words as bash does on a Tab
# and checks what is offered, against the built program's own help.
set -euo pipefail
cli=$1
# shellcheck source=/dev/null
source "$2"
failures=0

# complete "<words>" <expected...>: the last word is the one being completed; every expected
# word must be offered; a word prefixed with ! must not be.
complete_words() {
  local line=$1
  shift
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$cli
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _reflasher_cli
  local offered=" ${COMPREPLY[*]} "
  for want in "$@"; do
    if [[ $want == !* ]]; then
      [[ $offered != *" ${want#!} "* ]] && continue
    else
      [[ $offered == *" $want "* ]] && continue
    fi
    echo "completing '$line': expected $want in:$offered" >&2
    failures=$((failures + 1))
  done
}

interface=$(ls /sys/class/net | head -n 1)
complete_words "reflasher-cli " info query update enter-bootload exit-bootload discover networks \
  select-network login domains history --version --help '!options' '!exit' '!usage'
complete_words "reflasher-cli up" update '!query'
complete_words "reflasher-cli update --fo" --force-older '!--factory-defaults'
complete_words "reflasher-cli update --" --device --all --yes --json --parallel --no-firmware \
  --conmon-port --dry-run --ddm
complete_words "reflasher-cli networks --man" --manager-port
complete_words "reflasher-cli select-network " None "$interface"
complete_words "reflasher-cli update --all --network " "$interface"
complete_words "reflasher-cli query --device " '!--device' '!None'
[ "$failures" -eq 0 ] || exit 1
echo "completion: every case offered what it should"
