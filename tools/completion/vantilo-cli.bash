# bash completion for vantilo-cli
_vantilo_cli() {
    local cur prev verb
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    verb="${COMP_WORDS[1]}"
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "invoke info slice crop resize convert --help" -- "$cur"))
        return
    fi
    case "$prev" in
        --format) COMPREPLY=($(compgen -W "png jpeg webp gif bmp tiff" -- "$cur")); return ;;
        --filter) COMPREPLY=($(compgen -W "nearest triangle catmull-rom lanczos3" -- "$cur")); return ;;
        --conflict) COMPREPLY=($(compgen -W "overwrite skip rename" -- "$cur")); return ;;
        --remainder) COMPREPLY=($(compgen -W "keep drop pad:" -- "$cur")); return ;;
        --out) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --rects|--template) COMPREPLY=($(compgen -f -X '!*.json' -- "$cur")); return ;;
        --fit) COMPREPLY=($(compgen -W "skip clip" -- "$cur")); return ;;
        --jpeg-chroma) COMPREPLY=($(compgen -W "4:4:4 4:2:0" -- "$cur")); return ;;
    esac
    if [[ "$verb" == invoke && $COMP_CWORD -eq 2 ]]; then
        COMPREPLY=($(compgen -W "open_image read_image_bytes crop_image export_image resize_image export_slices load_config save_config" -- "$cur"))
        return
    fi
    local options="--json --help"
    local output_options="--webp-lossy --jpeg-chroma --progressive --palette --keep-icc --keep-exif"
    case "$verb" in
        slice) options+=" --out --grid --cell --rects --offset --spacing --remainder --format --quality --png-compression --name --conflict --template --template-name --fit --trim --coordinates --css $output_options" ;;
        crop) options+=" --rect --out --format --quality --dpi $output_options" ;;
        resize) options+=" --width --height --percent --longest --filter --out --format --quality --dpi $output_options" ;;
        convert) options+=" --format --quality --png-compression --dpi --out $output_options" ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _vantilo_cli vantilo-cli
