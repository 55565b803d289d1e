# Sourced by the scripts that run the Windows build under Wine: the environment they share, and the
# Wine prefix inside the Windows build folder ($build_dir), prepared once. Expects $build_dir.

# A Linux path as Windows programs under Wine name it.
windows_path() { echo "Z:${1//\//\\}"; }

export WINEPREFIX="$build_dir/wine"
export WINEARCH=win64
export WINEDEBUG=-all
# Without it Wine offers to install its .NET and HTML engines, which nothing here uses; and its menu
# builder would turn the installer's shortcuts into entries in this machine's own desktop menus.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine turns the Unix command line into UTF-16 by the locale: Hangul paths need a UTF-8 one.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

if [ ! -f "$WINEPREFIX/.torvanex-ready" ]; then
  echo "wine-env: preparing the Wine prefix in $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  # Windows programs ask for Korean fonts by their Windows names; Debian's Noto CJK stands in.
  # The COM12 entry lists the port the serial tests use (they point it at their simulated chip).
  {
    echo 'REGEDIT4'
    echo
    echo '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]'
    for font in Gulim GulimChe Dotum DotumChe Batang BatangChe "Malgun Gothic" "맑은 고딕" 굴림 돋움 바탕; do
      echo "\"$font\"=\"Noto Sans CJK KR\""
    done
    echo
    echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
    echo "\"COM12\"=\"$WINEPREFIX/com12-devsim\""
  } >"$build_dir/wine-setup.reg"
  wine regedit /S "$(windows_path "$build_dir/wine-setup.reg")" >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.torvanex-ready"
fi
