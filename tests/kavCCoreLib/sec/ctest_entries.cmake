# The vault's tests derive keys by the hundred thousand; they run beside the
# certificate tests rather than after them.
set(kav_suite_filters "vault=KavCVault.*" "certificate=-KavCVault.*")
