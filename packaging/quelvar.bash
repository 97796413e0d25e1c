# bash completion for quelvar: commands, each command's options not given yet, FOLDER as a folder,
# files where a file is named (apply's FILE after its FOLDER), the values of --db-type and --view, and
# get's FILE-OR-SECTION and KEY from the files in its FOLDER. The published parameter names are
# accepted by quelvar but not offered here.

# A word as typed, without its backslashes and opening quote: what the command will be given.
_quelvar_plain() {
    local word=$1
    [[ $word == [\"\']* ]] && word=${word:1}
    printf '%s' "${word//\\/}"
}

# get FOLDER FILE-OR-SECTION KEY: FOLDER as a folder, then the files and sections, then the keys, that
# get can print from that folder, as `quelvar show` reads them (it writes nothing and takes no lock).
_quelvar_get() {
    local program=$1 cur=$2 operands=() word i ended=
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -n $ended || $word != -* ]]; then
            operands+=("$(_quelvar_plain "$word")")
        fi
    done
    COMPREPLY=()
    if ((${#operands[@]} == 0)); then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return
    fi
    ((${#operands[@]} <= 2)) || return 0
    local folder=${operands[0]} line file= section rest key candidates=()
    [[ $folder == "~" || $folder == "~/"* ]] && folder=$HOME${folder:1}
    while IFS= read -r line; do
        if [[ $line != "  "* ]]; then
            file=${line##*/}
            continue
        fi
        line=${line:2}
        section=${line%% *}
        rest=${line#* }
        key=${rest%%: *}
        # Only an entry with a value: the password is "(hidden)", a missing one "not present".
        [[ ${rest#*: } == \"* ]] || continue
        if ((${#operands[@]} == 1)); then
            candidates+=("$file" "$section")
        elif [[ ${operands[1]} == "$file" || ${operands[1]} == "$section" ]]; then
            candidates+=("$key")
        fi
    done < <("$program" show "$folder" 2>/dev/null)
    local typed candidate
    typed=$(_quelvar_plain "$cur")
    local -A offered=()
    for candidate in "${candidates[@]}"; do
        [[ $candidate == "$typed"* && -z ${offered[$candidate]} ]] || continue
        offered[$candidate]=1
        COMPREPLY+=("$(printf '%q' "$candidate")")
    done
}

_quelvar() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    local prev_index=$((COMP_CWORD - 1))
    # "--registry=FI" arrives as "--registry" "=" "FI" (= is a word break).
    if [[ $cur == = ]]; then
        cur=
        prev_index=$((COMP_CWORD - 1))
    elif [[ ${COMP_WORDS[prev_index]} == = ]]; then
        prev_index=$((prev_index - 1))
    fi
    ((prev_index >= 0)) && prev=${COMP_WORDS[prev_index]}

    local commands="save-db-settings save-archive-settings save-webservice-urls save-remoting-settings
        save-dozare-ruzedoz-client-settings save-pallet-validator-client-settings apply show get list-products
        get-uninstall-string"
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local save_flags="--dry-run --always-write --if-changed --strict --backup --json --quiet --help"
    local save_common="--wait $save_flags"
    local options operand=
    case ${COMP_WORDS[1]} in
    save-db-settings)
        options="--db-type --uid --pwd-file --ini-cat --data-src --db2-port --allow-empty-password $save_common"
        operand=folder ;;
    save-archive-settings)
        options="--srv-name --dbname --owner-name --target-rfid-read-tnn --target-container-detail-tnn
            --target-rfid-order-line-tnn --target-rfid-order-header-tnn --ora-dbname --db-link-name $save_common"
        operand=folder ;;
    save-webservice-urls)
        options="--sync-back-url --encoding-url --print-url --comp-cat-url --validation-filepath $save_common"
        operand=folder ;;
    save-remoting-settings)
        options="--srv-name --chnl-typ --host --port $save_common"
        operand=folder ;;
    save-dozare-ruzedoz-client-settings)
        options="--palletizer-web-service --validation-location $save_common"
        operand=folder ;;
    save-pallet-validator-client-settings)
        options="--url $save_common"
        operand=folder ;;
    apply)
        options="--pwd-file $save_common"
        operand=folder-then-file ;;
    show)
        options="--json --raw --help"
        operand=folder ;;
    get)
        options="--help"
        operand=get ;;
    list-products)
        options="--registry --view --json --help" ;;
    get-uninstall-string)
        options="--registry --view --explain --strict --json --help" ;;
    *)
        return ;;
    esac

    case $prev in
    --pwd-file | --registry)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
    --configFilepath)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return ;;
    --view)
        COMPREPLY=($(compgen -W "64 32" -- "$cur"))
        return ;;
    --db-type)
        COMPREPLY=($(compgen -W "db2 sqlserver oracle" -- "$cur"))
        return ;;
    --*)
        # Any other option of a save takes a value, which cannot be guessed.
        if [[ " $options " == *" $prev "* && " $save_flags --allow-empty-password --explain " != *" $prev "* ]]; then
            COMPREPLY=()
            return
        fi ;;
    esac

    if [[ $cur == -* ]]; then
        # Each option is taken once: those already on the line (as --name or --name=value) are not offered.
        local word given=" " i
        for ((i = 2; i < COMP_CWORD; i++)); do
            word=${COMP_WORDS[i]}
            [[ $word == --* ]] && given+="${word%%=*} "
        done
        local offered=() option
        for option in $options; do
            [[ $given == *" $option "* ]] || offered+=("$option")
        done
        COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
    elif [[ $operand == folder-then-file ]]; then
        # FOLDER first, then the JSON FILE: count the words before this one that are neither options
        # nor an option's value.
        local operands=0 i word
        for ((i = 2; i < COMP_CWORD; i++)); do
            word=${COMP_WORDS[i]}
            if [[ $word == --pwd-file || $word == --wait || $word == --configFilepath ]]; then
                [[ $word == --configFilepath ]] && ((operands += 1))
                ((i += 1))
                [[ ${COMP_WORDS[i]} == = ]] && ((i += 1))
            elif [[ $word != -* && $word != = ]]; then
                ((operands += 1))
            fi
        done
        compopt -o filenames 2>/dev/null
        if ((operands == 0)); then
            COMPREPLY=($(compgen -d -- "$cur"))
        else
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
    elif [[ $operand == get ]]; then
        _quelvar_get "${COMP_WORDS[0]}" "$cur"
    elif [[ $operand == folder ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
    else
        COMPREPLY=()
    fi
    return 0
}
complete -F _quelvar quelvar
