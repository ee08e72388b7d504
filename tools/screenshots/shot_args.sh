# Sourced by the screenshot scripts before they touch anything.

# shot_check_args MAX "$@": answers --help or -h with the script's usage (its usage function) and
# exit code 0; refuses an unknown option or more than MAX arguments with the usage on stderr and
# exit code 2.
shot_check_args() {
    shot_max=$1
    shift
    shot_name=$(basename "$0")
    for arg in "$@"; do
        case $arg in
            -h | --help) usage; exit 0 ;;
            -*) echo "$shot_name: unknown option $arg" >&2; usage >&2; exit 2 ;;
        esac
    done
    [ $# -le "$shot_max" ] || { echo "$shot_name: too many arguments" >&2; usage >&2; exit 2; }
}
