# The corpus comparison (12-megapixel pictures among its cases) runs beside
# the rest of the suite.
set(kav_suite_filters "corpus=*MatchesDjpegOverTheCorpus*" "rest=-*MatchesDjpegOverTheCorpus*")
