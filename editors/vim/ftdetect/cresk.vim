" cresk shell transcripts
autocmd BufRead,BufNewFile *.cresk setfiletype cresk
