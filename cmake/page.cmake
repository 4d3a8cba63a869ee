# Puts the page's parts into the one template that the server compiles in: the stylesheets,
# joined in the order listed, into its one inline style, and the script bundle into its one
# inline script. Run by the build (cmake -P) whenever one of them changes.
#   -DTEMPLATE=page.html -DSTYLES=a.css,b.css -DSCRIPT=page.js -DOUTPUT=index.html
string(REPLACE "," ";" STYLES "${STYLES}")
set(style "")
foreach(f ${STYLES})
  file(READ "${f}" content)
  string(APPEND style "${content}\n")
endforeach()
file(READ "${SCRIPT}" script)
file(READ "${TEMPLATE}" page)
# The markers sit on lines of their own; the text put in brings its own last line feed.
string(REPLACE "@PAGE_STYLE@\n" "${style}" page "${page}")
string(REPLACE "@PAGE_SCRIPT@\n" "${script}" page "${page}")
file(WRITE "${OUTPUT}.tmp" "${page}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
