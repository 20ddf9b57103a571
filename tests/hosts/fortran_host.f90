! A Fortran host: calls the seeded kernels through the bind(C) interfaces of
! module quorval and checks them against the reference file.
!
!   quorval_fortran_host REFERENCE
program fortran_host
    use, intrinsic :: iso_c_binding, only: c_double, c_int, c_int64_t
    use quorval
    implicit none
    character(len=4096) :: path
    integer :: unit, failures

    if (command_argument_count() /= 1) then
        write (*, '(a)') 'usage: quorval_fortran_host REFERENCE'
        stop 2
    end if
    call get_command_argument(1, path)
    open (newunit=unit, file=trim(path), status='old', action='read')
    read (unit, *) ! the comment line
    write (*, '(a, i0)') 'Fortran host: quorval version number ', quorval_version_number()
    failures = check_line(unit) + check_grid(unit)
    close (unit)
    if (failures /= 0) stop 1

contains

    ! The same library on the same machine: the same bits.
    integer function report(kernel, value, reference) result(failed)
        character(len=*), intent(in) :: kernel
        real(c_double), intent(in) :: value(:), reference(:)
        real(c_double) :: worst

        worst = maxval(abs(value - reference))
        ! Compared as bit patterns: the same bits, not merely equal values.
        failed = merge(0, 1, all(transfer(value, 0_c_int64_t, size(value)) == &
                                 transfer(reference, 0_c_int64_t, size(reference))))
        write (*, '(a, ": ", i0, " values, max |diff| ", es10.3, ": ", a)') &
            kernel, size(value), worst, merge('ok  ', 'FAIL', failed == 0)
    end function report

    integer function check_line(unit) result(failed)
        integer, intent(in) :: unit
        character(len=8) :: tag
        integer(c_int) :: n_terms, n_points, seed
        real(c_double), allocatable :: h(:), t(:), out(:), reference(:), bound(:)
        integer :: j

        read (unit, *) tag, n_terms, n_points, seed
        allocate (h(n_points), t(n_points), out(n_points), reference(n_points), bound(n_points))
        do j = 1, n_points
            read (unit, *) h(j), t(j), out(j), reference(j), bound(j)
        end do
        call core_1d_seeded(h, t, n_terms, n_points, out, seed)
        failed = report('line', out, reference)
    end function check_line

    integer function check_grid(unit) result(failed)
        integer, intent(in) :: unit
        character(len=8) :: tag
        integer(c_int) :: n_terms, n_x, n_y, seed
        real(c_double), allocatable :: x(:), y(:), h(:, :), out(:, :), reference(:, :), bound(:, :)
        integer :: k, l

        read (unit, *) tag, n_terms, n_x, n_y, seed
        ! Column-major (n_y, n_x): element (l, k) is node k*n_y + l.
        allocate (x(n_x), y(n_y), h(n_y, n_x), out(n_y, n_x), reference(n_y, n_x), bound(n_y, n_x))
        read (unit, *) x
        read (unit, *) y
        do k = 1, n_x
            do l = 1, n_y
                read (unit, *) h(l, k), out(l, k), reference(l, k), bound(l, k)
            end do
        end do
        call core_2d_seeded(h, x, y, n_terms, n_x, n_y, out, seed)
        failed = report('grid', pack(out, .true.), pack(reference, .true.))
    end function check_grid

end program fortran_host
