"""A folder of transcripts made by the build: one that passes, one that fails."""

def _transcript_folder_impl(ctx):
    folder = ctx.actions.declare_directory(ctx.label.name)
    ctx.actions.run_shell(
        outputs = [folder],
        command = """
printf '$ greet made\\nhello, made\\n' > "$1/passes.cresk"
printf '$ greet made\\nhello, MADE\\n' > "$1/fails.cresk"
""",
        arguments = [folder.path],
    )
    return [DefaultInfo(files = depset([folder]))]

transcript_folder = rule(implementation = _transcript_folder_impl)
