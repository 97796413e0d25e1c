# bash completion for quelvar: commands, each command's options not given yet, FOLDER as a folder,
# files where a file is named, the values of --db-type and --view. The published parameter names are
# accepted by quelvar but not offered here.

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
        save-dozare-ruzedoz-client-settings save-pallet-validator-client-settings show get list-products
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
    show)
        options="--json --raw --help"
        operand=folder ;;
    get)
        options="--help"
        operand=folder ;;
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
    elif [[ $operand == folder ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
    else
        COMPREPLY=()
    fi
}
complete -F _quelvar quelvar
