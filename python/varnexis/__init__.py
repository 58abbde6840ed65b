"""varnexis: the package shell around the compiled module ``varnexis._varnexis``."""
