# Sourced by the Windows tests' scripts: Wine prefixes that share the clean
# prefix's files.
#
# A prefix as wineboot makes it is over a gigabyte, nearly all of it the
# system's DLLs under drive_c, which Wine maps and never writes. A test's
# prefix is therefore a tree of hard links to the clean prefix's files, in
# directories of its own (new files, and files Wine replaces, are the copy's
# alone), with the registry files copied: the Wine server saves a registry
# file that has more than one link in place, through the link, instead of
# replacing it.

# share_prefix CLEAN COPY: makes COPY from CLEAN.
share_prefix() {
  local clean=$1 copy=$2 file
  mkdir "$copy"
  cp -al "$clean/." "$copy/"
  for file in "$clean"/*.reg; do
    cp --remove-destination "$file" "$copy/${file##*/}"
  done
  # Files older than this were the clean prefix's before the copy was made.
  touch "$copy/.shared-since"
}

# written_through COPY: lists the files the copy still shares with the clean
# prefix that were written since the copy was made, that is, written in place
# into the clean prefix's file; nothing when there are none.
written_through() {
  find "$1" -type f -links +1 -newer "$1/.shared-since"
}
