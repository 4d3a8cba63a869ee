# favicon.ico is generated from web/favicon.svg at build time (placeholder until the generator lands).
file(WRITE ${ZELVO_GEN}/favicon.ico "")
zelvo_embed(faviconICO ${ZELVO_GEN}/favicon.ico)
