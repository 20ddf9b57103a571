! Fortran interface to the Quorval library.
!
! Every argument of the C functions is passed by address, which is Fortran's
! own default: the interfaces below declare no VALUE attribute, so scalars
! and arrays alike go by reference, and the compiler checks kinds and
! intents at every call.
!
! Grid layout: node (k, l) at (x(k), y(l)) is element k*n_y + l (from 0) of
! h and out, the second axis varying fastest. In Fortran's column-major
! order that is an array dimensioned (n_y, n_x): h(l, k), out(l, k).
!
!   use quorval
!   call core_1d_seeded(h, t, n_terms, n_points, out, seed)
module quorval
    use, intrinsic :: iso_c_binding, only: c_double, c_int
    implicit none
    private
    public :: core_1d, core_2d, core_1d_seeded, core_2d_seeded, core_1d_fast, core_2d_fast
    public :: quorval_version_number
    ! The kinds of the arguments, so that `use quorval` alone is enough.
    public :: c_double, c_int

    interface
        subroutine core_1d_seeded(h, t, n_terms, n_points, out, seed) bind(C, name="core_1d_seeded")
            import :: c_double, c_int
            integer(c_int), intent(in) :: n_terms, n_points, seed
            real(c_double), intent(in) :: h(*), t(*)
            real(c_double), intent(inout) :: out(*)
        end subroutine core_1d_seeded

        subroutine core_2d_seeded(h, x, y, n_terms, n_x, n_y, out, seed) &
                bind(C, name="core_2d_seeded")
            import :: c_double, c_int
            integer(c_int), intent(in) :: n_terms, n_x, n_y, seed
            real(c_double), intent(in) :: h(*), x(*), y(*)
            real(c_double), intent(inout) :: out(*)
        end subroutine core_2d_seeded

        ! The fast twins: the seeded kernels' arguments and realisation, summed
        ! quickly on evenly spaced points (within 1e-11 of the terms' size).
        subroutine core_1d_fast(h, t, n_terms, n_points, out, seed) bind(C, name="core_1d_fast")
            import :: c_double, c_int
            integer(c_int), intent(in) :: n_terms, n_points, seed
            real(c_double), intent(in) :: h(*), t(*)
            real(c_double), intent(inout) :: out(*)
        end subroutine core_1d_fast

        subroutine core_2d_fast(h, x, y, n_terms, n_x, n_y, out, seed) &
                bind(C, name="core_2d_fast")
            import :: c_double, c_int
            integer(c_int), intent(in) :: n_terms, n_x, n_y, seed
            real(c_double), intent(in) :: h(*), x(*), y(*)
            real(c_double), intent(inout) :: out(*)
        end subroutine core_2d_fast

        ! Seeded from the calendar clock in whole seconds.
        subroutine core_1d(h, t, n_terms, n_points, out) bind(C, name="core_1d")
            import :: c_double, c_int
            integer(c_int), intent(in) :: n_terms, n_points
            real(c_double), intent(in) :: h(*), t(*)
            real(c_double), intent(inout) :: out(*)
        end subroutine core_1d

        subroutine core_2d(h, x, y, n_terms, n_x, n_y, out) bind(C, name="core_2d")
            import :: c_double, c_int
            integer(c_int), intent(in) :: n_terms, n_x, n_y
            real(c_double), intent(in) :: h(*), x(*), y(*)
            real(c_double), intent(inout) :: out(*)
        end subroutine core_2d

        ! MAJOR*10000 + MINOR*100 + PATCH of the loaded library.
        function quorval_version_number() bind(C, name="quorval_version_number")
            import :: c_int
            integer(c_int) :: quorval_version_number
        end function quorval_version_number
    end interface
end module quorval
