# The command-line program runs on machines without a desktop: it must load
# neither Qt nor the X11 client libraries.
add_test(NAME CliLinkage.NoQtNoX11
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/support/check_cli_linkage.sh $<TARGET_FILE:quillbay-cli>)
