# Sourced by the scripts that run apt-get update (scripts/install-deps,
# scripts/build-libidn2-mingw).
#
# apt-get install waits for dpkg's lock (DPkg::Lock::Timeout), but apt-get
# update (apt 2.6) gives up at once when the lock of the package lists is
# held, so that one is waited for here, up to $1 seconds; $2 is "sudo" or
# empty. lslocks (util-linux, always installed) names the files that hold a
# lock; only root sees the names of root's.
wait_for_apt_lists() {
  local limit=$1 sudo=$2 waited lists_lock=/var/lib/apt/lists/lock
  for ((waited = 0; waited < limit; waited += 5)); do
    $sudo lslocks --noheadings --output PATH | grep -qFx "$lists_lock" || return 0
    [ "$waited" -eq 0 ] && echo "waiting for another apt run to release $lists_lock" >&2
    sleep 5
  done
}
