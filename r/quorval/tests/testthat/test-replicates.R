# n = replicates (replicate i with seed + i - 1, the bits of the single call),
# rasters with the field's coordinates, and sizes past R's limits.
test_that("replicate i is the single call with seed + i - 1", {
    t <- seq(0, 1, length.out = 300)
    paths <- qv_path(0.3 + 0.4 * t, t, seed = 4294967293, n = 3)
    expect_identical(dim(paths), c(300L, 3L))
    expect_identical(attr(paths, "seed"), 4294967293 + 0:2)
    for (i in 1:3)
        expect_identical(paths[, i], as.vector(qv_path(0.3 + 0.4 * t, t, seed = 4294967292 + i)))
    x <- seq(0, 1, length.out = 12)
    y <- seq(-1, 1, length.out = 9)
    fields <- qv_field(0.4, x, y, 300, seed = 20, exact = TRUE, n = 2)
    expect_identical(dim(fields), c(12L, 9L, 2L))
    expect_identical(fields[, , 2], as.vector(qv_field(0.4, x, y, 300, 21, TRUE)) |>
                         matrix(12, 9))
    listed <- qv_field(0.4, x, y, 300, seed = 20, exact = TRUE, n = 2, as = "list")
    expect_identical(listed[[2]], qv_field(0.4, x, y, 300, 21, TRUE))
    expect_error(qv_path(0.5, t, 10, 4294967295, n = 2), "wrap past")
    expect_error(qv_path(0.5, t, 10, 1, n = 0), "'n'")
    expect_error(qv_path(0.5, t, 10, 1, n = 1.5), "'n'")
})

test_that("sizes past R's limits are refused before any work", {
    x <- seq(0, 1, length.out = 2^20)
    expect_error(qv_field(0.5, x, x, 10, 1, n = 2^13), "R's limit of 2\\^52")
    expect_error(qv_path(0.5, x, 10, 1, n = 2^33), "R's limit of 2\\^52")
})

test_that("as = 'SpatRaster' puts each node in the cell centred on it", {
    skip_if_not_installed("terra")
    x <- seq(2, 9, length.out = 8)                       # spacing 1
    y <- seq(-1, 1, length.out = 5)                      # spacing 0.5
    field <- qv_field(0.5, x, y, 200, 3)
    raster <- qv_field(0.5, x, y, 200, 3, as = "SpatRaster")
    expect_identical(as.vector(terra::ext(raster)), c(xmin = 1.5, xmax = 9.5, ymin = -1.25,
                                                      ymax = 1.25))
    expect_identical(terra::res(raster), c(1, 0.5))
    for (k in c(1, 4, 8)) for (l in c(1, 5))
        expect_identical(terra::extract(raster, cbind(x[k], y[l]))[1, 1], field[k, l])
    two <- qv_field(0.5, rev(x), y, 200, 3, n = 2, as = "SpatRaster")
    expect_identical(names(two), c("seed_3", "seed_4"))
    expect_identical(terra::extract(two, cbind(x[2], y[4]))[1, 1], field[2, 4])
    expect_error(qv_field(0.5, c(0, 1, 3), y, 200, 3, as = "SpatRaster"), "evenly spaced")
})

test_that("as = 'stars' has the same cells", {
    skip_if_not_installed("stars")
    x <- seq(0, 0.7, length.out = 8)
    y <- seq(0, 2, length.out = 5)
    field <- qv_field(0.5, x, y, 200, 3)
    cube <- qv_field(0.5, x, y, 200, 3, as = "stars")
    dimensions <- stars::st_dimensions(cube)
    expect_equal(c(dimensions$x$offset, dimensions$x$delta), c(-0.05, 0.1))
    expect_equal(c(dimensions$y$offset, dimensions$y$delta), c(2.25, -0.5))
    expect_equal(stars::st_get_dimension_values(cube, "x"), x)
    expect_equal(stars::st_get_dimension_values(cube, "y"), rev(y))
    expect_identical(cube[[1]][3, 1], field[3, 5])       # rows from the north
    three <- qv_field(0.5, x, y, 200, 3, n = 3, as = "stars")
    expect_identical(dim(three), c(x = 8L, y = 5L, seed = 3L))
})
