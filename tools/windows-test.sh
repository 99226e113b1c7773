#!/usr/bin/env bash
# The Windows step of ./test: cross-builds vantilo-cli.exe and the backend's
# unit tests for 64-bit Windows (tools/windows-build.sh, which first builds
# the libraries into build-windows/deps/ when they are missing) and runs
# them under Wine: the unit tests, then tests/windows/contract.py, which runs
# one table of invocations through build/vantilo-cli and vantilo-cli.exe and
# compares replies and written files byte for byte. Needs the Linux build in
# build/ (tools/build.sh) and the packages of tools/deps.sh --test.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
tools/windows-build.sh
built=$SECONDS

# A private Wine prefix, made once; no Mono or Gecko prompt, no debug noise.
export WINEPREFIX=$PWD/build-windows/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot --init
fi

# Left out under Windows: tests whose expectations are Linux's own rather
# than the program's: texts of strerror and errno numbers (Windows answers
# "Path not found. (os error 3)" for a missing folder), JSON arguments made by
# pasting native paths, which hold backslashes, into JSON text unescaped,
# native path spellings in expected replies (the program reports the paths it
# joins with '/'), a backslash as a plain file name character, and symbolic
# links. What they check of the program runs in tests/windows/contract.py.
linux_only=(
  'OutputOptionsTest.*' '*OptionKeys.*' '*ExportConfigArray.*' '*ExportFailures.*' '*ResizeFailures.*'
  'CoordinatesExport.TheFileDescribesTheSlicesOnDisk' 'CropImage.AMissingWorkingFolderFailsWithTheCreateText'
  '*FolderContainment.RefusesNamesThatLeaveTheFolder/backslash_is_a_plain_character'
  'SliceExport.EmptyOrAllDisabledListStillPreparesTheBatch' 'SliceExport.MalformedDisabledElementRefusesTheWholeCall'
  'SliceExport.WholeBatchFailuresComeBeforeAnySlice' 'SliceWorkers.SpellingsOfOneFileShareAKey'
  '*SliceWorkersTest.AnyNumberOfWorkersGivesTheSameBatch/*'
)
filter=$(IFS=:; echo "${linux_only[*]}")
"$wine" build-windows/build/tests/vantilo_tests.exe --gtest_brief=1 "--gtest_filter=-$filter"
/usr/bin/python3 tests/windows/contract.py --linux build/vantilo-cli \
  --windows build-windows/build/vantilo-cli.exe --wine "$wine"
echo "Windows step: build $((built - started)) s, tests under Wine $((SECONDS - built)) s"
