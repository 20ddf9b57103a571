# The tool reference's NetCDF example in R (docs/tool.md), run by run_examples.sh on the field.nc
# that examples/tool_commands.sh wrote.
library(ncdf4)                          # Debian: r-cran-ncdf4
nc <- nc_open("field.nc")
value <- ncvar_get(nc, "value")         # value[k, l] at (x[k], y[l])
x <- ncvar_get(nc, "x"); seed <- ncatt_get(nc, 0, "seed")$value
stopifnot(identical(dim(value), c(length(x), 256L)), length(x) == 512L, is.finite(seed))
nc_close(nc)
