! The README's Fortran example: a path of 512 points whose h rises from 0.2
! to 0.8, through the bind(C) interfaces of module quorval.
program path
    use quorval
    implicit none
    integer(c_int), parameter :: n_points = 512
    integer(c_int) :: n_terms = 100 * n_points, seed = 42, j
    real(c_double) :: h(n_points), t(n_points), out(n_points)

    t = [(real(j - 1, c_double) / (n_points - 1), j = 1, n_points)]
    h = 0.2_c_double + 0.6_c_double * t
    out = 0                                  ! the kernel adds into out
    call core_1d_seeded(h, t, n_terms, n_points, out, seed)
    print '(a, es24.16)', 'X(1) =', out(n_points)
end program path
