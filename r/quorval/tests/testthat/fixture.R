# Written by r/write_fixture.c from the seeded C kernels; do not edit.
fixture_line <- list(
    h = c(0x1.3333333333333p-3, 0x1.e666666666666p-3, 0x1.4ccccccccccccp-2, 0x1.a666666666666p-2, 0x1p-1, 0x1.2cccccccccccdp-1, 0x1.5999999999999p-1, 0x1.8666666666666p-1, 0x1.b333333333333p-1),
    t = c(-0x1p+0, -0x1.ep-1, -0x1.8p-1, -0x1.cp-2, 0x0p+0, 0x1.2p-1, 0x1.4p+0, 0x1.08p+1, 0x1.8p+1),
    n_terms = 300, seed = 20261222,
    value = c(0x1.bd31b4b77fa62p-1, 0x1.7aabd16485d79p-2, 0x1.0b23d0c9e44f8p+1, 0x1.b51c4db905639p+0, 0x0p+0, 0x1.026c16be5725fp+1, 0x1.d73a424133b7p-7, 0x1.d716e52fb2f4ep+0, 0x1.4c832f3b52e41p+2))
fixture_grid <- list(
    h_y_fastest = c(0x1.999999999999ap-3, 0x1p-2, 0x1.3333333333334p-2, 0x1.6666666666667p-2, 0x1.999999999999ap-2, 0x1.ccccccccccccdp-2, 0x1p-1, 0x1.199999999999ap-1, 0x1.3333333333334p-1, 0x1.4cccccccccccep-1, 0x1.6666666666667p-1, 0x1.8000000000001p-1),
    x = c(0x1p-2, 0x1.8p-1, 0x1.4p+0),
    y = c(-0x0p+0, -0x1.8p-2, -0x1.8p-1, -0x1.2p+0),
    n_terms = 200, seed = 3000000000,
    value_y_fastest = c(-0x1.805184f9657b6p-2, -0x1.d82f9b981a075p+1, -0x1.b73517b0d28bp+2, -0x1.ed344f1c23934p+0, -0x1.4ac324bf0348ep+1, -0x1.e2ce182cd29ep+1, -0x1.8d0e261d99b7cp+1, -0x1.7db5a66f5d58fp+0, 0x1.4b208a4e2459bp+1, 0x1.531c08a994d7dp+0, 0x1.44b659ad59381p+1, 0x1.05be3d52cb803p+1))
